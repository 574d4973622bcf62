/*
 * Measures a long flow as one operation with stages and turns each finished stage into a
 * performance event. begin_runtime_operation checks the identifiers and hands out an owned
 * operation; begin_operation_stage copies what it needs, so finish_operation_stage works from the
 * stage alone. Completion, abandonment and the destructor share the `finished` flag: whichever
 * sets it first decides whether a cleanup event is recorded. Separately, operation labels become
 * reason codes for a traffic session reset, and failed state writes are sorted into an intent
 * change or an error text.
 */
#include "services/runtime/runtime_host_records/runtime_operation.h"

#include <array>
#include <utility>

#include "foundation/panic.h"
#include "foundation/perf/counters.h"
#include "services/runtime/runtime_host_records/operation_metadata.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "vocabulary/uuid.h"

namespace pyrrox::runtime_host_records {

namespace {

// The fault names the source's own error, so the bytes are drawn here and
// only shaped into a version-4 UUID by `random_v4`.
std::string fresh_uuid_text(const uuid::RandomSource& random) {
    auto bytes = random(16);
    if (!bytes) panic::raise("could not retrieve random bytes for uuid: " + bytes.error());
    // The lambda ignores the requested count and replays the 16 bytes already drawn, so the source
    // is asked once per id.
    auto shaped = uuid::random_v4([&](std::size_t) -> Result<std::string> { return *bytes; });
    if (!shaped) panic::raise("could not retrieve random bytes for uuid: " + shaped.error());
    return uuid::to_canonical_text(*shaped);
}

// Both views point at string literals, so a reason handed out by runtime_operation_reason_code
// stays valid for the whole run.
struct LabelReason {
    std::string_view label;
    std::string_view reason;
};

// The size is spelled out: an extra entry without raising it does not compile, while dropping an
// entry without lowering it leaves a pair of empty views that an empty label would match.
constexpr std::array<LabelReason, 10> kLabelReasons = {{
    {"connect requested", "connect_requested"},
    {"runtime intent change requested", "runtime_intent_changed"},
    {"switch node requested", "switch_node_requested"},
    {"reconnect requested after base network change", "base_network_changed"},
    {"background Kernel process recovery", "kernel_process_recovery"},
    {"background local proxy listener recovery", "proxy_listener_recovery"},
    {"runtime error recovery requested", "runtime_error_recovery"},
    {"runtime error cleanup", "runtime_error_cleanup"},
    {"disconnect completed", "disconnect_completed"},
    {"disconnect cleanup failed", "disconnect_cleanup_failed"},
}};

}  // namespace

// The members are still alive in this body, so the cleanup event can read the id, category and
// context.
RuntimeOperation::~RuntimeOperation() { abandon_runtime_operation(*this); }

// For a kind outside the recovery group the result is the argument's own view and lives no longer
// than the caller's text; begin_runtime_operation copies it at once.
std::string_view operation_kind_label(std::string_view kind) {
    if (kind == "recover-process" || kind == "recover-listeners" || kind == "recover-error") return "recovery";
    return kind;
}

Result<std::unique_ptr<RuntimeOperation>> begin_runtime_operation(std::string_view kind, std::string_view category,
                                                                  std::uint64_t intent_revision, json::Value metadata,
                                                                  OperationContext context) {
    // Anything but an object, such as null, is replaced by an empty object rather than refused.
    if (!metadata.is_object()) metadata = json::Value::object();
    if (!metadata.contains("operationKind")) {
        auto entered =
            insert_operation_metadata(metadata, "operationKind", json::Value(std::string(operation_kind_label(kind))));
        if (!entered) return entered.failure();
    }
    // The id keeps the full kind while the metadata holds the label: "recover-error" is entered as
    // "recovery", yet its id starts with "recover-error-".
    std::string operation_id = std::string(kind) + "-" + fresh_uuid_text(context.random);
    // The kind is tested here as part of the finished id. Both checks come before the object
    // exists, because destroying an unfinished operation would record a cleanup event for a flow
    // that never began.
    if (auto valid = validate_operation_identifier("operation_id", operation_id); !valid) return valid.failure();
    if (auto valid = validate_operation_identifier("category", category); !valid) return valid.failure();

    // std::make_unique cannot reach the private constructor; this function can because it is a
    // friend.
    std::unique_ptr<RuntimeOperation> operation(new RuntimeOperation());
    operation->intent_revision = intent_revision;
    operation->operation_id = std::move(operation_id);
    operation->category = std::string(category);
    operation->metadata = std::move(metadata);
    operation->context = std::move(context);
    return operation;
}

Result<OperationStage> begin_operation_stage(const RuntimeOperation& operation, std::string_view stage) {
    // The id and category are public fields that can change after the operation began, so they are
    // checked again along with the stage name.
    if (auto valid = validate_operation_identifier("operation_id", operation.operation_id); !valid) {
        return valid.failure();
    }
    if (auto valid = validate_operation_identifier("category", operation.category); !valid) return valid.failure();
    if (auto valid = validate_operation_identifier("stage", stage); !valid) return valid.failure();
    OperationStage begun;
    begun.intent_revision = operation.intent_revision;
    begun.operation_epoch = operation.operation_epoch;
    begun.operation_id = operation.operation_id;
    begun.category = operation.category;
    begun.process_role = operation.process_role;
    begun.stage = std::string(stage);
    begun.metadata = operation.metadata;
    begun.context = operation.context;
    begun.event_id = fresh_uuid_text(operation.context.random);
    // Both clocks are read last, so copying the metadata and drawing the event id do not count
    // towards the stage.
    begun.started = operation.context.clock->steady_now();
    begun.started_at = operation.context.clock->wall_now();
    return begun;
}

// May run after the operation is gone, since the stage holds copies, but the clock and any capture
// its context points to must still be alive. Call it once per stage: a second call submits another
// event with the same event_id.
void finish_operation_stage(const OperationStage& stage, perf::EventOutcome outcome) {
    // A monotonic clock read before the start gives a zero elapsed time.
    const perf::Elapsed elapsed = perf::elapsed_between(stage.started, stage.context.clock->steady_now());
    // The wall clock supplies only the start; the finish is derived from it and the steady elapsed
    // time, so a system time change during the stage does not enter the duration.
    const perf::TimestampRange range = perf::timestamp_after_elapsed(stage.started_at, elapsed);
    perf::PerformanceEvent event;
    event.schema_version = 1;
    event.event_id = stage.event_id;
    event.operation_id = stage.operation_id;
    event.process_role = stage.process_role;
    event.category = stage.category;
    event.stage = stage.stage;
    event.started_at = range.started_at;
    event.finished_at = range.finished_at;
    event.duration_ms = range.duration_ms;
    event.intent_revision = stage.intent_revision;
    event.operation_epoch = stage.operation_epoch;
    event.outcome = outcome;
    event.metadata = stage.metadata;
    submit_performance_event(std::move(event), stage.context.capture);
}

void record_operation_stage(const RuntimeOperation* operation, std::string_view stage, perf::EventOutcome outcome) {
    if (operation == nullptr) return;
    // Start and finish are read back to back, so the event marks a moment rather than a span of
    // work.
    auto begun = begin_operation_stage(*operation, stage);
    if (begun) finish_operation_stage(*begun, outcome);
}

// Must come before the owner lets go of the operation, because the flag is what keeps the
// destructor from recording.
void complete_runtime_operation(RuntimeOperation& operation) { operation.finished.store(true); }

void abandon_runtime_operation(RuntimeOperation& operation) {
    // The exchange reads the old value and sets the flag in one atomic step, so when two calls
    // race, or the destructor follows an explicit abandon, just one goes on to record.
    if (operation.finished.exchange(true)) return;
    record_operation_stage(&operation, kCleanupAfterErrorStage, perf::EventOutcome::Error);
}

void submit_performance_event(perf::PerformanceEvent event, perf::PerformanceCapture* capture) {
    if (capture == nullptr) capture = perf::performance_capture();
    // The capture checks role, timestamps and its own state, and only tries its
    // buffer lock: a flow never waits here.
    if (capture != nullptr) capture->record_event(std::move(event));
}

json::Value build_settings_operation_metadata(const runtime_state::PersistedRuntimeState& state) {
    json::Value metadata = json::Value::object();
    // Every type other than Tun is reported as "proxy".
    const bool tun = state.proxy_type == runtime_state::ProxyType::Tun;
    (void)insert_operation_metadata(metadata, "proxyType", json::Value(tun ? "tun" : "proxy"));
    (void)insert_operation_metadata(metadata, "proxyMode", json::Value(std::string(json::enum_name(state.proxy_mode))));
    (void)insert_operation_metadata(metadata, "killSwitch", json::Value(state.kill_switch_enabled));
    return metadata;
}

std::string_view runtime_operation_reason_code(std::string_view label) {
    // The comparison is case-sensitive: "Connect requested" matches no entry and takes the
    // fallback below.
    for (const LabelReason& entry : kLabelReasons) {
        if (entry.label == label) return entry.reason;
    }
    return "runtime_session_reset";
}

// Touches no sampler itself; the caller passes in the generation, and the kind stays at the
// struct's default.
TrafficSessionReset session_reset_observation(std::string_view label, std::uint64_t sampler_generation) {
    TrafficSessionReset observation;
    observation.reason_code = std::string(runtime_operation_reason_code(label));
    observation.sampler_generation = sampler_generation;
    return observation;
}

void runtime_operation_label(std::string_view label) {
    // A session begins or ends: the sampler stops and the sample cache forgets
    // the session, so the next sample starts a new rate window.
    const std::shared_ptr<traffic_stats::TrafficSamplerControl> traffic = traffic_stats::process_traffic_sampler();
    // The reset runs first, as an argument, so the observation carries the generation that the
    // reset returned and not the one before it.
    const TrafficSessionReset reset = session_reset_observation(label, traffic_stats::reset_traffic_session(traffic));
    traffic_stats::TrafficObservation observation;
    observation.kind = reset.kind;
    observation.code = reset.reason_code;
    observation.sampler_generation = reset.sampler_generation;
    traffic->seams.submit(std::move(observation));
}

// Meant for a run of writes: `errors` grows and `intent_changed` is set but never cleared, so the
// caller initialises both. Label "save" with error "disk full" appends "save: disk full".
void collect_persist_failure(const Result<void>& written, std::string_view label, std::vector<std::string>& errors,
                             bool& intent_changed) {
    if (written) return;
    // Tested before the general case, otherwise an intent change would also be listed as an error.
    if (runtime_publication::is_runtime_intent_changed(written.failure())) {
        intent_changed = true;
        return;
    }
    errors.push_back(std::string(label) + ": " + written.error());
}

}  // namespace pyrrox::runtime_host_records
