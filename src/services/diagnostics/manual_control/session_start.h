// The start of a manual diagnostic session on the blocking pool: the gate's
// manual flag claimed, the kernel diagnostic log capture started, the session
// created (or the recorded one joined), the periodic writer started, and the
// start evidence recorded. A failure before the session is established gives
// the gate flag back and finishes the capture; no evidence step fails it.
//
// Lock order: the gate alone, for its checks; the capture's own locks inside
// its start; then the recorder, the transaction mutex and the lock file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "vocabulary/result.h"


namespace pyrrox::diagnostic_manual_control {

inline constexpr std::string_view kClientRestarting = "Client restart is in progress";
inline constexpr std::string_view kOneClickRunning =
    "one-click diagnostics are running; wait for completion before starting manual diagnostics";
inline constexpr std::string_view kManualAlreadyRunning = "manual diagnostics already running";
inline constexpr std::string_view kRecorderLockFailed = "failed to lock manual diagnostic recorder";
inline constexpr std::string_view kStartFailedReason = "manual-diagnostics-start-failed";

// What the start asks of the machine; tests pass doubles.
struct StartServices {
    Clock& clock;
    Sleeper& sleeper;
    std::function<Result<json::Value>(std::string_view reason)> start_capture;
    std::function<Result<json::Value>(std::string_view reason)> finish_capture;
    manual_diagnostics::KnownFolderResolver folders;
    std::function<Result<void>(std::string_view report_id)> prepare_capture;
    std::function<json::Value(std::string_view report_id)> routing_observation;
    // The posture object, or its fallback object.
    std::function<json::Value()> security_posture;
    // The runtime view refreshed, none when it cannot be built.
    std::function<std::optional<runtime_state::RuntimeView>()> runtime_view;
    std::function<json::Value()> build_identity;
    std::function<void()> start_writer;
    std::uint32_t process_id;
};
StartServices standard_start_services(runtime_state::SharedState& shared, kernel_process::KernelProcessState& kernel,
                                      Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// {"checked": false, "blocked": false, "findings": [{code, "warn", detail}], "checkedAt"}.
json::Value security_posture_fallback(std::string_view code, std::string_view detail, const Clock& clock);

// The start's steps; the session's state at the end, or the failure's text.
Result<manual_diagnostics::ManualDiagnosticsState> start_manual_diagnostics_worker(const StartServices& services);

}  // namespace pyrrox::diagnostic_manual_control
