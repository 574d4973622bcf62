#include "services/runtime_state_store/attempt_trace_writer.h"

#include <cstdio>
#include <mutex>

#include "foundation/atomic_file.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/startup_recovery/data_dir.h"
#include "vocabulary/text.h"
#include "vocabulary/utf16.h"

namespace pyrrox::runtime_state_store {
namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeStatus;

struct StartKind {
    const char* cause;
    const char* start_cause;
    const char* operation_kind;
    bool switching;
    bool ui_transition_surfaced;
    bool session_preserved_during_recovery;
};

StartKind start_kind(RuntimeAttemptStart kind) {
    switch (kind) {
        case RuntimeAttemptStart::Connect:
            return {"connect requested", "initial", "connect", false, true, false};
        case RuntimeAttemptStart::IntentChange:
            return {"runtime intent change requested", "intent-change", "connect", false, true, false};
        case RuntimeAttemptStart::NodeSwitch:
            return {"switch node requested", "node-switch", "switch", true, true, false};
        case RuntimeAttemptStart::NetworkChange:
            return {"reconnect requested after base network change", "network-change", "reconnect", false, false, true};
        case RuntimeAttemptStart::KernelProcessRecovery:
            return {"background Kernel process recovery", "process-exit-recovery", "recover-process", false, true, true};
        case RuntimeAttemptStart::ListenerRecovery:
            return {"background local proxy listener recovery", "port-health-recovery", "recover-listeners", false, true,
                    true};
        case RuntimeAttemptStart::ErrorRecovery:
            return {"runtime error recovery requested", "error-recovery", "recover-error", false, true, false};
    }
    return {"", "", "", false, false, false};
}

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

std::string now_text(const Clock& clock) { return timestamp::format_record_time(clock.wall_now()); }

RuntimeAttemptEvent make_event(const Clock& clock, std::string stage, std::string status, std::string message,
                               std::optional<json::Value> details) {
    RuntimeAttemptEvent event;
    event.at = now_text(clock);
    event.stage = std::move(stage);
    event.status = std::move(status);
    event.message = std::move(message);
    event.details = std::move(details);
    return event;
}

// Readies the state for the new attempt, before anything is traced.
void prepare_state(PersistedRuntimeState& state, RuntimeAttemptStart kind, const StartKind& k,
                   const RuntimeAttemptHooks& hooks, const Clock& clock) {
    const std::string cause = k.cause;
    switch (kind) {
        case RuntimeAttemptStart::NetworkChange:
            return;
        case RuntimeAttemptStart::KernelProcessRecovery:
        case RuntimeAttemptStart::ListenerRecovery:
            state.network_change_reason = cause;
            state.failure_reason.reset();
            state.enforcement_state.failure_reason.reset();
            if (hooks.record_transition) {
                hooks.record_transition(state, RuntimeStatus::Connecting, state.session_active, cause);
            }
            return;
        default:
            break;
    }
    if (hooks.operation_label) hooks.operation_label(cause);
    if (hooks.record_transition) {
        hooks.record_transition(state, kind == RuntimeAttemptStart::NodeSwitch ? RuntimeStatus::Switching
                                                                                : RuntimeStatus::Connecting,
                                false, cause);
    }
    // Nothing of the previous session carries over into the new one.
    state.failure_reason.reset();
    state.probe_result = {};
    state.base_network.reset();
    state.session_baseline.reset();
    state.startup_timing.reset();
    state.node_connect_state = {};
    state.requested_ip_strategy = runtime_state::IpStrategy::Ipv4;
    state.effective_ip_strategy = runtime_state::IpStrategy::Ipv4;
    state.ip_strategy_fallback_reason.reset();
    state.enforcement_state.routes_applied = false;
    state.enforcement_state.ipv6_route_applied = false;
    state.enforcement_state.last_updated_at = now_text(clock);
    state.enforcement_state.failure_reason.reset();
}

json::Value start_details(const PersistedRuntimeState& state, const StartKind& k, const RuntimeAttemptHooks& hooks) {
    json::Value d = json::Value::object();
    d["activeNodeId"] = text_or_null(state.active_node_id);
    d["appliedIntentRevision"] = state.applied_intent_revision;
    d["desiredRunning"] = state.desired_running;
    d["intentRevision"] = state.intent_revision;
    d["killSwitchEnabled"] = state.kill_switch_enabled;
    d["networkChangeReason"] = text_or_null(state.network_change_reason);
    d["nodeFingerprint"] = text_or_null(hooks.node_fingerprint ? hooks.node_fingerprint(state) : std::nullopt);
    d["operationId"] = text_or_null(state.runtime_attempt_trace.operation_id);
    d["operationKind"] = k.operation_kind;
    d["proxyMode"] = std::string(json::enum_name(state.proxy_mode));
    d["proxyType"] = std::string(json::enum_name(state.proxy_type));
    d["sessionPreservedDuringRecovery"] = k.session_preserved_during_recovery;
    d["startCause"] = k.start_cause;
    d["switching"] = k.switching;
    d["uiTransitionSurfaced"] = k.ui_transition_surfaced;
    return d;
}

std::optional<std::string> string_member(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::uint64_t> revision_member(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<bool> bool_member(const json::Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

Result<platform::Path> summary_path() {
    auto dir = runtime_attempt_trace_dir();
    if (!dir) return dir.failure();
    return *dir / kAttemptSummaryFile;
}

// Writes a changed summary after its history line; the order keeps every event
// of the summary in the history.
Result<void> commit_event(const platform::Path& path, const RuntimeAttemptTrace& trace, const RuntimeAttemptEvent& event) {
    if (auto appended = append_runtime_attempt_event(event, trace.attempt_id); !appended) return appended;
    if (auto written = write_runtime_attempt_trace(path, trace); !written) return written;
    emit_runtime_attempt_event(trace, event);
    return success();
}

// Runs `change` on the current attempt under the writer mutex; nothing is
// written when there is no attempt.
template <class Change>
Result<void> update_current_attempt(Change&& change) {
    auto guard = runtime_attempt_trace_mutex().lock();
    if (!guard) return fail(kTraceLockPoisoned);
    auto path = summary_path();
    if (!path) return path.failure();
    auto summary = read_attempt_summary(*path);
    if (!summary) return summary.failure();
    if (!*summary || !(*summary)->attempt_id) return success();
    RuntimeAttemptTrace& trace = **summary;
    RuntimeAttemptEvent event = change(trace);
    trace.events.push_back(event);
    return commit_event(*path, trace, event);
}

std::mutex& sink_mutex() {
    static std::mutex mutex;
    return mutex;
}

RuntimeAttemptEventSink& sink_slot() {
    static RuntimeAttemptEventSink sink;
    return sink;
}

}  // namespace

std::string_view runtime_attempt_start_cause(RuntimeAttemptStart kind) { return start_kind(kind).start_cause; }
std::string_view runtime_attempt_operation_kind(RuntimeAttemptStart kind) { return start_kind(kind).operation_kind; }

PoisonableMutex& runtime_attempt_trace_mutex() {
    static PoisonableMutex mutex;
    return mutex;
}

void set_runtime_attempt_event_sink(RuntimeAttemptEventSink sink) {
    std::lock_guard lock(sink_mutex());
    sink_slot() = std::move(sink);
}

bool is_manual_diagnostics_active() {
    std::lock_guard lock(sink_mutex());
    return static_cast<bool>(sink_slot());
}

std::string make_attempt_id(std::chrono::system_clock::time_point at, std::uint32_t pid) {
    using namespace std::chrono;
    auto since_epoch = at.time_since_epoch();
    auto days_since = floor<days>(since_epoch);
    auto in_day = duration_cast<milliseconds>(since_epoch - days_since).count();
    timestamp::CivilDate date = timestamp::civil_from_days(days_since.count());
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld%02u%02u%02lld%02lld%02lld.%03lld-%u", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<long long>(in_day / 3'600'000),
                  static_cast<long long>(in_day / 60'000 % 60), static_cast<long long>(in_day / 1000 % 60),
                  static_cast<long long>(in_day % 1000), pid);
    return buffer;
}

Result<platform::Path> runtime_attempt_trace_dir() {
    auto data_dir = startup_recovery::sing_box_data_dir();
    if (!data_dir) return data_dir.failure();
    platform::Path config = *data_dir / "sing-box-config.json";
    if (!config.has_parent_path()) return fail("runtime attempt trace directory unavailable");
    return config.parent_path();
}

Result<void> append_runtime_attempt_event(const RuntimeAttemptEvent& event, const std::optional<std::string>& attempt_id) {
    auto dir = runtime_attempt_trace_dir();
    if (!dir) return dir.failure();
    if (auto created = platform::create_directories(*dir); !created) return created;
    auto event_value = event.to_value();
    if (!event_value) return event_value.failure();
    // Written by hand so that the line keeps its two keys in this order.
    std::string line = "{\"attemptId\":" + json::to_compact(text_or_null(attempt_id)) +
                       ",\"event\":" + json::to_compact(*event_value) + "}\n";
    auto file = platform::open_for_append(*dir / kAttemptHistoryFile);
    if (!file) return file.failure();
    // The line and its line feed in one write: a host killed half way cannot
    // leave an unended line for the next event to be glued onto.
    if (auto written = platform::write_all(*file, line); !written) return written;
    return file->close();
}

Result<void> write_runtime_attempt_trace(const platform::Path& path, const RuntimeAttemptTrace& trace) {
    return write_file_atomically(path, trace.serialize_pretty() + "\n");
}

void record_manual_diagnostic_event(std::string_view key, const std::string& message, const json::Value& details) {
    RuntimeAttemptEventSink sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    if (sink) sink(key, message, details);
}

void emit_runtime_attempt_event(const RuntimeAttemptTrace& trace, const RuntimeAttemptEvent& event) {
    RuntimeAttemptEventSink sink;
    {
        std::lock_guard lock(sink_mutex());
        sink = sink_slot();
    }
    if (!sink) return;
    auto event_value = event.to_value();
    if (!event_value) return;
    json::Value details = json::Value::object();
    details["attemptId"] = text_or_null(trace.attempt_id);
    details["event"] = std::move(*event_value);
    details["eventCount"] = trace.events.size();
    details["finalError"] = text_or_null(trace.final_error);
    details["finalStatus"] = text_or_null(trace.final_status);
    details["finishedAt"] = text_or_null(trace.finished_at);
    details["operationId"] = text_or_null(trace.operation_id);
    details["owner"] = text_or_null(trace.owner);
    details["startedAt"] = text_or_null(trace.started_at);
    sink("runtime.attempt", "Runtime attempt stage " + event.stage + " finished with " + event.status, details);
}

Result<RuntimeAttemptTrace> parse_attempt_summary(std::string_view text) {
    auto trace = RuntimeAttemptTrace::from_str(text);
    if (!trace) return fail("runtime attempt trace corrupt: " + trace.error());
    return trace;
}

Result<std::optional<RuntimeAttemptTrace>> read_attempt_summary(const platform::Path& path) {
    if (!platform::file_metadata(path)) return std::optional<RuntimeAttemptTrace>{};
    auto text = platform::read_file(path);
    if (!text) return text.failure();
    if (!utf16::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    auto trace = parse_attempt_summary(*text);
    if (!trace) return trace.failure();
    return std::optional<RuntimeAttemptTrace>{std::move(trace).value()};
}

Result<void> begin_runtime_attempt(PersistedRuntimeState& state, RuntimeAttemptStart kind,
                                   const RuntimeAttemptHooks& hooks, const Clock& clock) {
    const StartKind k = start_kind(kind);
    prepare_state(state, kind, k, hooks, clock);
    json::Value details = start_details(state, k, hooks);

    if (auto guard = runtime_attempt_trace_mutex().lock()) {
        RuntimeAttemptTrace trace;
        trace.attempt_id = make_attempt_id(clock.wall_now(), platform::current_process_id());
        trace.owner = "runtime-host";
        trace.started_at = now_text(clock);
        trace.final_status = "running";
        trace.operation_id = string_member(details, "operationId");
        trace.node_fingerprint = string_member(details, "nodeFingerprint");
        trace.start_cause = string_member(details, "startCause");
        trace.operation_kind = string_member(details, "operationKind");
        trace.intent_revision = revision_member(details, "intentRevision");
        trace.applied_intent_revision = revision_member(details, "appliedIntentRevision");
        trace.ui_transition_surfaced = bool_member(details, "uiTransitionSurfaced");
        trace.session_preserved_during_recovery = bool_member(details, "sessionPreservedDuringRecovery");
        RuntimeAttemptEvent start = make_event(clock, "attempt", "start", k.cause, std::move(details));
        trace.events.push_back(start);
        // The new attempt becomes current even when the history refuses its
        // start line: otherwise its events would land in the previous attempt.
        (void)append_runtime_attempt_event(start, trace.attempt_id);
        if (auto path = summary_path(); path && write_runtime_attempt_trace(*path, trace)) {
            emit_runtime_attempt_event(trace, start);
        }
    }

    if (kind == RuntimeAttemptStart::NetworkChange) return success();
    if (!hooks.publish) return fail("runtime state publication is not available in this build");
    return hooks.publish(state);
}

Result<void> record_runtime_attempt(const std::string& stage, const std::string& status, const std::string& message,
                                    std::optional<json::Value> details, const Clock& clock) {
    return update_current_attempt([&](RuntimeAttemptTrace&) {
        return make_event(clock, stage, status, message, std::move(details));
    });
}

Result<void> finish_runtime_attempt(const std::string& final_status, const std::optional<std::string>& final_error,
                                    const Clock& clock) {
    return update_current_attempt([&](RuntimeAttemptTrace& trace) {
        trace.finished_at = now_text(clock);
        trace.final_status = final_status;
        trace.final_error = final_error;
        RuntimeAttemptEvent event = make_event(clock, "attempt", final_status, "attempt finished", std::nullopt);
        if (final_error) {
            if (!text::trim(*final_error).empty()) event.message = *final_error;
            event.details = json::Value::object({{"error", *final_error}});
        }
        return event;
    });
}

}  // namespace pyrrox::runtime_state_store
