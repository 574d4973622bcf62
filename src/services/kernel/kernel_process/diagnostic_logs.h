// A kernel launch's diagnostic log files. While a kernel diagnostic capture
// runs, each launch gets three fresh log files and an entry in the capture's
// state, and the kernel's standard output and error go to the launch's process
// log; otherwise the kernel's log is disabled and both streams go to the null
// device. The launch calls: prepare, handles, (spawn), attach; and the error
// recorder when the spawn, the attach or a readiness wait fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "platform/child_process.h"
#include "runtime_state/enumerations.h"
#include "runtime_state/proxy_node.h"
#include "services/kernel/live_capture/diagnostic_log_state.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

using kernel_live_capture::KernelDiagnosticLogState;

inline constexpr std::string_view kAccessLogPrefix = "sing-box-diagnostic-access";
inline constexpr std::string_view kErrorLogPrefix = "sing-box-diagnostic-error";
inline constexpr std::string_view kProcessLogPrefix = "sing-box-diagnostic-process";

// What identifies a launch in its log lines and state entry.
struct DiagnosticLaunchLabels {
    runtime_state::ProxyType proxy_type = runtime_state::ProxyType::Proxy;
    runtime_state::ProxyMode proxy_mode = runtime_state::ProxyMode::Rule;
    std::string node_name;
};

// "Tun"/"Proxy" and "Global"/"Rule", as the state and the marker lines write them.
std::string_view diagnostic_proxy_type(runtime_state::ProxyType type);
std::string_view diagnostic_proxy_mode(runtime_state::ProxyMode mode);

// Adds a launch to a running capture: its id, three new log files with the
// launch header, the entry and the state's newest-launch keys, written back.
// Nothing when no capture runs; otherwise a copy of the state as written. A
// state file that does not read is an error and is left as it is.
Result<std::optional<KernelDiagnosticLogState>> prepare_kernel_diagnostic_logs(const DiagnosticLaunchLabels& launch,
                                                                               Clock& clock = system_clock(),
                                                                               Sleeper& sleeper = real_sleeper());

// The kernel's standard output and error.
struct KernelLogHandles {
    platform::StdioTarget standard_output = platform::StdioTarget::null_device();
    platform::StdioTarget standard_error = platform::StdioTarget::null_device();
    // A capture's process log was opened for them (else both are the null device).
    bool diagnostic_capture = false;
};

// Without a prepared state both are the null device. With one, the start
// header goes to the state's process log, which is opened for appending and
// duplicated twice (not inheritable): one copy for each stream.
Result<KernelLogHandles> duplicate_kernel_log_handle(const DiagnosticLaunchLabels& launch,
                                                     const std::optional<KernelDiagnosticLogState>& prepared,
                                                     Clock& clock = system_clock());

// Marks the launch attached to the kernel child `child_pid` (counted once,
// however often it is attached) and writes the attach line. Success without a
// running capture; "diagnostic launch not found: <id>" for an unknown launch.
Result<void> mark_kernel_diagnostic_launch_attached(const std::string& launch_id, std::uint32_t child_pid,
                                                    Clock& clock = system_clock(),
                                                    Sleeper& sleeper = real_sleeper());

// Keeps a launch failure on the launch and writes the error line. Success
// without a running capture or for an unknown launch.
Result<void> record_kernel_diagnostic_launch_error(const std::string& launch_id, const std::string& error,
                                                   Clock& clock = system_clock(),
                                                   Sleeper& sleeper = real_sleeper());

// Appends `text` and a line feed in one write, creating the file when absent;
// others may read, write and delete it meanwhile. Failures are the system's.
Result<void> append_text_to_file(const platform::Path& path, std::string_view text);

// A log path read from the state names one of the client's capture log files:
// a direct child of the log folder whose name begins with one of the three
// prefixes above and ends ".log". Any program of the user can rewrite the
// state, and an elevated process appends to what it names.
bool is_capture_log_path(const platform::Path& path);
// The same against a log folder the caller resolved once, for many paths.
bool is_capture_log_path(const platform::Path& path, const platform::Path& log_folder);
// Why a path is no capture log file, by its words alone (nothing is looked
// up): "relative", "dotSegment" (a "." or ".." in it), "outsideLogFolder",
// "notCaptureLogName"; nothing for a capture log path.
std::optional<std::string_view> capture_log_path_refusal(const platform::Path& path, const platform::Path& log_folder);

// `append_text_to_file` for a path read from the state: refused ("not a
// capture log file: <path>") unless `is_capture_log_path`; a link in its
// place is refused by the open, never followed.
Result<void> append_to_capture_log(const platform::Path& path, std::string_view text);
Result<void> append_to_capture_log(const platform::Path& path, std::string_view text,
                                   const platform::Path& log_folder);

// The marker lines. A node name comes from the service's catalogue and an
// error text may hold kernel output: CR and LF in them become spaces, so each
// marker stays one line.
std::string diagnostic_launch_header(const kernel_live_capture::KernelDiagnosticLaunch& launch);
std::string diagnostic_start_header(const std::string& now, const DiagnosticLaunchLabels& launch);
std::string diagnostic_attach_line(const std::string& now, const std::string& launch_id, std::uint32_t child_pid);
std::string diagnostic_launch_error_line(const std::string& now, const std::string& launch_id,
                                         const std::string& error);

}  // namespace pyrrox::kernel_process
