// The stop of a manual diagnostic session on the blocking pool, under the
// operation flag the command claimed: the gate's manual flag set, the
// session refreshed (none: its state, nothing recorded), the live routing
// capture of the report finalised, the end-of-session evidence gathered
// into the 15 stop summaries, the kernel diagnostic log capture ended, and
// the session finished. A capture that cannot be finalised records why and
// leaves the recording active for another stop.
//
// Lock order: the gate alone, for its checks and its flag; the capture
// registry alone; the session locks only inside the operations called.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_manual_control {

inline constexpr std::string_view kStopOneClickRunning =
    "one-click diagnostics are running; wait for completion before stopping manual diagnostics";
inline constexpr std::string_view kLiveCaptureFinalizePending = "manual_live_capture_finalize_pending";
inline constexpr std::string_view kKernelLogsFinishFailed =
    "failed to finalize Kernel diagnostic logs; retry stopping manual diagnostics";
inline constexpr std::string_view kStopLabel = "manual-stop";
inline constexpr std::string_view kStopCaptureReason = "manual-diagnostics-stop";

// What the stop gathers its evidence from; tests pass doubles.
struct StopServices {
    const Clock& clock;
    Sleeper& sleeper;
    CaptureRegistry& registry;
    std::function<manual_diagnostics::ManualDiagnosticsState()> refresh_state;
    // The live runtime snapshot under "manual-stop".
    std::function<json::Value()> runtime_snapshot;
    // The selected runtime context and its `RuntimeContextFallback` record,
    // "runtime.contextFallback" recorded.
    std::function<std::pair<json::Value, json::Value>(const json::Value& live)> select_runtime_context;
    std::function<json::Value()> native_snapshot;
    std::function<std::optional<platform::Path>()> resource_dir;
    std::function<json::Value(const std::optional<platform::Path>& resource_dir, const json::Value& native)>
        residue_snapshot;
    std::function<json::Value()> kernel_config_summary;
    // The traffic snapshot as a value (null when it cannot be converted).
    std::function<Result<json::Value>()> traffic_snapshot;
    std::function<Result<json::Value>(std::string_view reason)> finish_capture;
    std::function<json::Value(const json::Value& report)> media_summary;
    std::function<Result<json::Value>()> attempt_trace;
    // The traffic-target DNS summary of the context and the report, with the
    // selection's members and its two events recorded.
    std::function<json::Value(const json::Value& context, const json::Value& report, const json::Value& fallback)>
        traffic_target_dns;
    std::function<json::Value()> session_trace;
    std::function<json::Value()> cache_clear_evidence;
    std::function<Result<manual_diagnostics::ManualDiagnosticsState>(std::string_view report_id, json::Value summaries)>
        finish_session;
};
StopServices standard_stop_services(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                    Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// {"historyCount": 0, "historyTruncated": false, "historySource":
// "runtime-attempt-trace.jsonl", "attempts": []}.
json::Value attempt_trace_placeholder();

// The stop's steps: the finished (or, without a session, the current) state,
// or the failure's text.
Result<manual_diagnostics::ManualDiagnosticsState> stop_manual_diagnostics_worker(const StopServices& services);

}  // namespace pyrrox::diagnostic_manual_control
