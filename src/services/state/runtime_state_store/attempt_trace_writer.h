// The runtime attempt trace: every connect, reconnect, node switch and
// recovery the runtime host runs is one attempt, kept as a summary
// (runtime-attempt-trace.json, the current or last attempt, rewritten after
// each event) and a history (runtime-attempt-trace.jsonl, one line per event of
// every attempt, only appended).
//
// The trace serves diagnosis only: nothing in the connection logic reads it,
// and every caller drops its failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/poisonable_mutex.h"
#include "platform/files.h"
#include "runtime_state/attempt_trace.h"
#include "runtime_state/persisted_state.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

using runtime_state::RuntimeAttemptEvent;
using runtime_state::RuntimeAttemptTrace;

inline constexpr std::string_view kAttemptSummaryFile = "runtime-attempt-trace.json";
inline constexpr std::string_view kAttemptHistoryFile = "runtime-attempt-trace.jsonl";
// The largest summary read back, far above what one attempt writes (tens of
// events of a few hundred bytes each); a larger one is refused unread, as a
// damaged summary is.
inline constexpr std::uint64_t kAttemptSummaryMaxBytes = 16ull << 20;
// The history's bound: a line that would take it past the largest size first
// drops all but its newest whole lines within the kept size (the diagnostics
// read its last 4 MiB only).
inline constexpr std::uint64_t kAttemptHistoryMaxBytes = 4ull << 20;
inline constexpr std::uint64_t kAttemptHistoryKeptBytes = 2ull << 20;
// The lock every process takes around its change of the trace's files.
inline constexpr std::string_view kAttemptTraceLockFile = ".runtime-attempt-trace.lock";
inline constexpr std::chrono::milliseconds kAttemptTraceLockWait{2000};

// Why an attempt starts.
enum class RuntimeAttemptStart {
    Connect,
    IntentChange,
    NodeSwitch,
    NetworkChange,
    KernelProcessRecovery,
    ListenerRecovery,
    ErrorRecovery,
};

// The start cause ("initial", "node-switch", ...) and the operation kind
// ("connect", "switch", ...) an attempt of `kind` is begun with.
std::string_view runtime_attempt_start_cause(RuntimeAttemptStart kind);
std::string_view runtime_attempt_operation_kind(RuntimeAttemptStart kind);

// What the runtime host lends begin: the store never calls the host, the host
// uses the store.
struct RuntimeAttemptHooks {
    // Sets the status and session flag, the transition time and reason.
    std::function<void(runtime_state::PersistedRuntimeState&, runtime_state::RuntimeStatus, bool session_active,
                       const std::string& reason)>
        record_transition;
    // Marks the start of a new session's operation (the cause text).
    std::function<void(const std::string& operation)> operation_label;
    // "sha256:<hex>" of the active node, nothing without one.
    std::function<std::optional<std::string>(const runtime_state::PersistedRuntimeState&)> node_fingerprint;
    // Publishes the state as the runtime snapshot, revision-checked.
    std::function<Result<void>(const runtime_state::PersistedRuntimeState&)> publish;
};

// The process's trace writer mutex: around every change of the trace and its
// loading for diagnostics. A holder that failed breaks it for good.
PoisonableMutex& runtime_attempt_trace_mutex();
inline constexpr const char* kTraceLockPoisoned = "runtime attempt trace writer lock poisoned";

// Starts a new attempt of `kind`: prepares `state` for it, replaces the summary
// (after the history took the start line), and for every kind but network
// change publishes the state. Gives the publication's result; trace problems
// are never reported.
Result<void> begin_runtime_attempt(runtime_state::PersistedRuntimeState& state, RuntimeAttemptStart kind,
                                   const RuntimeAttemptHooks& hooks, const Clock& clock = system_clock());

// Adds one event to the current attempt; succeeds without writing when there is none.
Result<void> record_runtime_attempt(const std::string& stage, const std::string& status, const std::string& message,
                                    std::optional<json::Value> details, const Clock& clock = system_clock());

// Adds one event to the current attempt, or, when there is none (a launch
// before its host began one), to the history alone with no attempt id.
Result<void> record_runtime_event(const std::string& stage, const std::string& status, const std::string& message,
                                  const Clock& clock = system_clock());

// Closes the current attempt with its final status and error and adds the final event.
Result<void> finish_runtime_attempt(const std::string& final_status, const std::optional<std::string>& final_error,
                                    const Clock& clock = system_clock());

// The folder of the kernel configuration, which holds both trace files.
Result<platform::Path> runtime_attempt_trace_dir();

// One history line: {"attemptId": ..., "event": <event value form>} and its
// line feed, appended in one write.
Result<void> append_runtime_attempt_event(const RuntimeAttemptEvent& event, const std::optional<std::string>& attempt_id);

// The summary file: the record's file layout and one line feed, through the atomic writer.
Result<void> write_runtime_attempt_trace(const platform::Path& path, const RuntimeAttemptTrace& trace);

// The diagnostic copy of `event`, which `trace` already holds.
void emit_runtime_attempt_event(const RuntimeAttemptTrace& trace, const RuntimeAttemptEvent& event);

// "YYYYMMDDhhmmss.mmm-<pid>" of a UTC time.
std::string make_attempt_id(std::chrono::system_clock::time_point at, std::uint32_t pid);

// The summary's text as a trace, or "runtime attempt trace corrupt: <reason>".
Result<RuntimeAttemptTrace> parse_attempt_summary(std::string_view text);

// Reads the summary file whole; nothing when it does not exist.
Result<std::optional<RuntimeAttemptTrace>> read_attempt_summary(const platform::Path& path);

}  // namespace pyrrox::runtime_state_store
