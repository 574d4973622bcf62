#include "services/state/runtime_state_store/attempt_trace_writer.h"

#include <cstdio>
#include <mutex>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/deadline_lock.h"
#include "foundation/record_file.h"
#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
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
    d["activeNodeId"] = json::or_null(state.active_node_id);
    d["appliedIntentRevision"] = state.applied_intent_revision;
    d["desiredRunning"] = state.desired_running;
    d["intentRevision"] = state.intent_revision;
    d["killSwitchEnabled"] = state.kill_switch_enabled;
    d["networkChangeReason"] = json::or_null(state.network_change_reason);
    d["nodeFingerprint"] = json::or_null(hooks.node_fingerprint ? hooks.node_fingerprint(state) : std::nullopt);
    d["operationId"] = json::or_null(state.runtime_attempt_trace.operation_id);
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

// The summary as this process last wrote or read it, kept between events so
// that an event costs the same on a long attempt as on a short one: its fields
// and each event as the summary's text holds it. Guarded by the trace writer
// mutex, and trusted only while the file keeps the identity it had then (file
// id, volume, size, last-write time): a summary another program replaced or
// rewrote is read afresh.
struct CachedSummary {
    platform::Path path;
    platform::HandleIdentity identity;
    RuntimeAttemptTrace head;         // every field but the events
    std::vector<std::string> events;  // each event in the file layout, at its depth
};

std::optional<CachedSummary>& cached_summary() {
    static std::optional<CachedSummary> cache;
    return cache;
}

bool same_file(const platform::HandleIdentity& a, const platform::HandleIdentity& b) {
    return a.file_id_high == b.file_id_high && a.file_id_low == b.file_id_low && a.volume_serial == b.volume_serial &&
           a.size == b.size && a.last_write_time == b.last_write_time;
}

// An event stands inside the summary's object and its events array.
constexpr std::size_t kEventDepth = 2;
constexpr std::string_view kEventsKey = "events";

std::string render_event(const RuntimeAttemptEvent& event) {
    json::Writer writer(json::Layout::File, kEventDepth);
    json::write_record(writer, event);
    return writer.take();
}

// The summary file's bytes from its fields and its rendered events: what
// `serialize_pretty` of the whole trace gives, and the line feed.
std::string summary_text(const RuntimeAttemptTrace& head, const std::vector<std::string>& events) {
    // The fields take well under 4 KiB; each event its text, a comma, a line feed and its indent.
    std::size_t size = 4096;
    for (const std::string& event : events) size += event.size() + 2 + 2 * kEventDepth;
    json::Writer writer(json::Layout::File);
    writer.reserve(size);
    writer.begin_object();
    for (const auto& field : RuntimeAttemptTrace::schema().fields()) {
        writer.key(field.key);
        if (field.key != kEventsKey) {
            field.write(writer, head);
            continue;
        }
        writer.begin_array();
        for (const std::string& event : events) writer.rendered(event);
        writer.end_array();
    }
    writer.end_object();
    std::string text = writer.take();
    text += '\n';
    return text;
}

// Writes the summary and keeps it as the cache; a failed write leaves no cache.
Result<void> write_summary(const platform::Path& path, RuntimeAttemptTrace head, std::vector<std::string> events) {
    auto& cache = cached_summary();
    cache.reset();
    auto written = write_file_atomically_with_handle_identity(path, summary_text(head, events));
    if (!written) return written.failure();
    cache = CachedSummary{path, *written, std::move(head), std::move(events)};
    return success();
}

// The current summary, from the cache while the file is still the one it
// describes, else read and parsed afresh; null when there is no summary file.
Result<CachedSummary*> load_summary(const platform::Path& path) {
    auto& cache = cached_summary();
    auto file = platform::open_for_reading(path);
    if (!file) {
        if (!platform::file_metadata(path)) return static_cast<CachedSummary*>(nullptr);
        return file.failure();
    }
    auto identity = platform::handle_identity(*file);
    if (!identity) return identity.failure();
    if (cache && cache->path == path && same_file(cache->identity, *identity)) return &*cache;
    cache.reset();
    auto text = record_file::read_capped(*file, path, kAttemptSummaryMaxBytes);
    if (!text) return text.failure();
    if (!utf16::is_valid_utf8(*text)) return fail("stream did not contain valid UTF-8");
    auto trace = parse_attempt_summary(*text);
    if (!trace) return trace.failure();
    CachedSummary fresh{path, *identity, std::move(trace).value(), {}};
    fresh.events.reserve(fresh.head.events.size());
    for (const auto& event : fresh.head.events) fresh.events.push_back(render_event(event));
    fresh.head.events.clear();
    cache = std::move(fresh);
    return &*cache;
}

// The diagnostic copy of `event`, the latest of `event_count` events of the
// attempt whose fields `head` holds.
void emit_event_copy(const RuntimeAttemptTrace& head, std::size_t event_count, const RuntimeAttemptEvent& event) {
    if (!manual_diagnostics::is_manual_diagnostics_active()) return;
    auto event_value = event.to_value();
    if (!event_value) return;
    json::Value details = json::Value::object();
    details["attemptId"] = json::or_null(head.attempt_id);
    details["event"] = std::move(*event_value);
    details["eventCount"] = event_count;
    details["finalError"] = json::or_null(head.final_error);
    details["finalStatus"] = json::or_null(head.final_status);
    details["finishedAt"] = json::or_null(head.finished_at);
    details["operationId"] = json::or_null(head.operation_id);
    details["owner"] = json::or_null(head.owner);
    details["startedAt"] = json::or_null(head.started_at);
    manual_diagnostics::emit_manual_diagnostic_event(
        "runtime.attempt", "Runtime attempt stage " + event.stage + " finished with " + event.status, details, false);
}

// The trace's lock across processes (the runtime host, the GUI and the
// elevated recovery all write it): the first byte of kAttemptTraceLockFile
// beside the trace, taken inside the process's writer mutex and waited for
// at most kAttemptTraceLockWait. The files are read, changed and written
// only under both.
constexpr auto kAttemptTraceLockRetry = std::chrono::milliseconds(10);

Result<platform::FileLock> lock_trace_files() {
    auto dir = runtime_attempt_trace_dir();
    if (!dir) return dir.failure();
    if (auto created = platform::create_directories(*dir); !created) return created.failure();
    return lock_file_until(*dir / std::string(kAttemptTraceLockFile), kAttemptTraceLockRetry, kAttemptTraceLockWait,
                           system_clock(), real_sleeper());
}

// The history past its bound: only its newest whole lines within
// kAttemptHistoryKeptBytes stay, the file replaced whole.
Result<void> trim_history(const platform::Path& path) {
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto identity = platform::handle_identity(*file);
    if (!identity) return identity.failure();
    if (identity->size <= kAttemptHistoryKeptBytes) return success();
    if (auto moved = platform::seek_to(*file, identity->size - kAttemptHistoryKeptBytes); !moved) return moved;
    auto bytes = platform::read_up_to(*file, kAttemptHistoryKeptBytes);
    if (!bytes) return bytes.failure();
    (void)file->close();
    const auto first_end = bytes->find('\n');
    bytes->erase(0, first_end == std::string::npos ? bytes->size() : first_end + 1);
    return write_file_atomically(path, *bytes);
}

// Runs `change` on the current attempt under the writer mutex; nothing is
// written when there is no attempt. The history line comes before the summary,
// so every event of the summary is in the history.
template <class Change>
Result<void> update_current_attempt(Change&& change) {
    auto guard = runtime_attempt_trace_mutex().lock();
    if (!guard) return fail(kTraceLockPoisoned);
    auto path = summary_path();
    if (!path) return path.failure();
    // Without an attempt nothing is written, the lock file included; with
    // one, the summary is read again under the lock across processes.
    auto unlocked = load_summary(*path);
    if (!unlocked) return unlocked.failure();
    if (*unlocked == nullptr || !(*unlocked)->head.attempt_id) return success();
    auto files = lock_trace_files();
    if (!files) return files.failure();
    auto loaded = load_summary(*path);
    if (!loaded) return loaded.failure();
    CachedSummary* summary = *loaded;
    if (summary == nullptr || !summary->head.attempt_id) return success();
    RuntimeAttemptTrace head = summary->head;
    RuntimeAttemptEvent event = change(head);
    if (auto appended = append_runtime_attempt_event(event, head.attempt_id); !appended) return appended;
    std::vector<std::string> events = std::move(summary->events);
    events.push_back(render_event(event));
    const std::size_t count = events.size();
    if (auto written = write_summary(*path, head, std::move(events)); !written) return written;
    emit_event_copy(head, count, event);
    return success();
}

}  // namespace

std::string_view runtime_attempt_start_cause(RuntimeAttemptStart kind) { return start_kind(kind).start_cause; }
std::string_view runtime_attempt_operation_kind(RuntimeAttemptStart kind) { return start_kind(kind).operation_kind; }

PoisonableMutex& runtime_attempt_trace_mutex() {
    static PoisonableMutex mutex;
    return mutex;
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
    auto config = app_paths::kernel_config_file();
    if (!config) return config.failure();
    if (!config->has_parent_path()) return fail("runtime attempt trace directory unavailable");
    return config->parent_path();
}

Result<void> append_runtime_attempt_event(const RuntimeAttemptEvent& event, const std::optional<std::string>& attempt_id) {
    auto dir = runtime_attempt_trace_dir();
    if (!dir) return dir.failure();
    if (auto created = platform::create_directories(*dir); !created) return created;
    auto event_value = event.to_value();
    if (!event_value) return event_value.failure();
    // Written by hand so that the line keeps its two keys in this order.
    std::string line = "{\"attemptId\":" + json::to_compact(json::or_null(attempt_id)) +
                       ",\"event\":" + json::to_compact(*event_value) + "}\n";
    // Bounded: a line that would take it past its largest size first drops
    // the older part (a trim that fails leaves it as it was).
    const platform::Path history = *dir / kAttemptHistoryFile;
    if (auto metadata = platform::file_metadata(history);
        metadata && metadata->size + line.size() > kAttemptHistoryMaxBytes) {
        (void)trim_history(history);
    }
    auto file = platform::open_for_append(history);
    if (!file) return file.failure();
    // The line and its line feed in one write: a host killed half way cannot
    // leave an unended line for the next event to be glued onto.
    if (auto written = platform::write_all(*file, line); !written) return written;
    return file->close();
}

Result<void> write_runtime_attempt_trace(const platform::Path& path, const RuntimeAttemptTrace& trace) {
    return write_file_atomically(path, trace.serialize_pretty() + "\n");
}

void emit_runtime_attempt_event(const RuntimeAttemptTrace& trace, const RuntimeAttemptEvent& event) {
    emit_event_copy(trace, trace.events.size(), event);
}

Result<RuntimeAttemptTrace> parse_attempt_summary(std::string_view text) {
    auto trace = RuntimeAttemptTrace::from_str(text);
    if (!trace) return fail("runtime attempt trace corrupt: " + trace.error());
    return trace;
}

Result<std::optional<RuntimeAttemptTrace>> read_attempt_summary(const platform::Path& path) {
    if (!platform::file_metadata(path)) return std::optional<RuntimeAttemptTrace>{};
    auto file = platform::open_for_reading(path);
    if (!file) return file.failure();
    auto text = record_file::read_capped(*file, path, kAttemptSummaryMaxBytes);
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

    auto guard = runtime_attempt_trace_mutex().lock();
    auto files = guard ? lock_trace_files() : Result<platform::FileLock>(fail(kTraceLockPoisoned));
    if (guard && files) {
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
        // The new attempt becomes current even when the history refuses its
        // start line: otherwise its events would land in the previous attempt.
        (void)append_runtime_attempt_event(start, trace.attempt_id);
        if (auto path = summary_path(); path && write_summary(*path, trace, {render_event(start)})) {
            emit_event_copy(trace, 1, start);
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

Result<void> record_runtime_event(const std::string& stage, const std::string& status, const std::string& message,
                                  const Clock& clock) {
    bool recorded = false;
    auto in_attempt = update_current_attempt([&](RuntimeAttemptTrace&) {
        recorded = true;
        return make_event(clock, stage, status, message, std::nullopt);
    });
    if (!in_attempt || recorded) return in_attempt;
    auto held = runtime_attempt_trace_mutex().lock();
    if (!held) return fail(kTraceLockPoisoned);
    auto files = lock_trace_files();
    if (!files) return files.failure();
    return append_runtime_attempt_event(make_event(clock, stage, status, message, std::nullopt), std::nullopt);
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
