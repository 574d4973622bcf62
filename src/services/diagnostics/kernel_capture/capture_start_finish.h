// The start and the finish of a kernel diagnostic log capture in the GUI
// process: a whole new state with three capture log files and their enable
// markers, or the capture's end with a finish marker in every unfinished
// launch's files; both under the state's update protocol, both answering the
// kernel diagnostic logs report of the state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/kernel/live_capture/diagnostic_log_state.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_kernel_capture {

// Every refusal of a start begins with these 45 bytes; callers tell it by them.
inline constexpr std::string_view kCaptureAlreadyActive = "sing-box diagnostic capture is already active";
inline constexpr std::string_view kNotEnabledMessage = "sing-box diagnostic logs were not enabled";

// What start and finish ask of the machine; tests pass doubles.
struct CaptureServices {
    Clock& clock;
    Sleeper& sleeper;
    // The running capture's recorded owner runs with its recorded creation
    // time (start: through the running process identity; finish: the report's check).
    std::function<bool(const kernel_live_capture::KernelDiagnosticLogState&)> start_owner_alive;
    std::function<bool(const kernel_live_capture::KernelDiagnosticLogState&)> finish_owner_alive;
    std::function<Result<std::uint64_t>()> current_creation_time;
    std::function<Result<std::string>()> instance_id;
};

CaptureServices standard_capture_services(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Refused ("sing-box diagnostic capture is already active (ownerPid=<pid>,
// reason=<the running capture's reason>)") only while another live process
// instance owns a running capture; otherwise the new capture replaces the
// state whole. The report of the state as written.
Result<json::Value> start_kernel_diagnostic_capture(std::string_view reason, const CaptureServices& services);
Result<json::Value> start_kernel_diagnostic_capture(std::string_view reason);

// Without a state in the file or the slot: {"active": false, "captured":
// false, "message": "sing-box diagnostic logs were not enabled"}. A finished
// capture: its report, nothing written. A capture of another live instance:
// "sing-box diagnostic capture is owned by another active process
// (ownerPid=<pid>, currentPid=<pid>)". Otherwise one time for every marker,
// `finishedAt` and `stoppedAt`, the state written, the slot emptied only then.
Result<json::Value> finish_kernel_diagnostic_capture(std::string_view reason, const CaptureServices& services);
Result<json::Value> finish_kernel_diagnostic_capture(std::string_view reason);

// The finish of a stop that must end whatever the state file holds: when the
// file does not read (kernel_live_capture::is_damaged_kernel_diagnostic_state:
// malformed, too large, a pipe, a link), it is set aside under a name of its
// own and the answer is the capture marked unreadable: {"active": false,
// "captured": false, "finishError": <the read's text>, "damagedStateKeptAs":
// <the name it now has>}, or, when it cannot be moved, "damagedStateKeptAs"
// null and "damagedStateSetAsideError" with why; when it reads by the time it
// would be moved (or is gone), the finish is asked again. Every other failure
// is the finish's own.
Result<json::Value> finish_kernel_diagnostic_capture_setting_damaged_aside(std::string_view reason,
                                                                          const CaptureServices& services);
Result<json::Value> finish_kernel_diagnostic_capture_setting_damaged_aside(std::string_view reason);

}  // namespace pyrrox::diagnostic_kernel_capture
