// The kernel diagnostic log state: whether a capture of kernel logs is
// running, who owns it, and every kernel launch made while it runs, each with
// its three log files. The GUI starts and finishes captures; whichever process
// launches the kernel adds its launches. They share this one file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/record.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_live_capture {

// One kernel launch made during a capture.
struct KernelDiagnosticLaunch : json::RecordForms<KernelDiagnosticLaunch> {
    std::string launch_id;  // "launch-" and 32 hexadecimal digits
    std::string launch_at;
    std::optional<std::string> attach_at;
    std::string proxy_type;  // "Tun" or "Proxy"
    std::string proxy_mode;  // "Global" or "Rule"
    std::string node_name;
    std::uint32_t parent_pid = 0;
    std::optional<std::uint32_t> child_pid;
    bool attached = false;
    // The last failure of the launch or of its attachment.
    std::optional<std::string> attach_error;
    std::string access_log;
    std::string error_log;
    std::string process_log;
    std::optional<std::string> finished_at;
    std::optional<std::string> finish_reason;

    bool operator==(const KernelDiagnosticLaunch&) const = default;
    static const json::RecordSchema<KernelDiagnosticLaunch>& schema();
};

// The whole state file. `stopped_at` absent means the capture is running.
struct KernelDiagnosticLogState : json::RecordForms<KernelDiagnosticLogState> {
    std::string started_at;
    std::optional<std::string> stopped_at;
    std::string reason;  // "manual-diagnostics" or "automatic-full-diagnostics"
    std::uint32_t owner_pid = 0;
    std::string owner_instance_id;
    // The owner's creation time as a file-time count: with the pid it tells
    // whether the owner still runs.
    std::optional<std::uint64_t> owner_process_creation_time;
    std::optional<std::string> manual_report_id;
    std::optional<std::string> live_capture_id;
    std::uint32_t launch_count = 0;           // stops at 4294967295
    std::uint32_t attached_launch_count = 0;  // stops at 4294967295
    std::vector<KernelDiagnosticLaunch> launches;
    std::optional<std::string> active_launch_id;
    std::optional<std::string> last_launch_at;
    std::optional<std::string> last_proxy_type;
    std::optional<std::string> last_proxy_mode;
    std::optional<std::string> last_node_name;
    // The capture's own files until the first launch, the newest launch's after.
    std::string access_log;
    std::string error_log;
    std::string process_log;

    bool operator==(const KernelDiagnosticLogState&) const = default;
    static const json::RecordSchema<KernelDiagnosticLogState>& schema();

    bool running() const { return !stopped_at.has_value(); }
};

// The file's text: two-space layout, every key in table order, one line feed.
std::string kernel_diagnostic_state_text(const KernelDiagnosticLogState& state);

// The file's text as a state: "<reader message> at line <l> column <c>" when
// it is not one (an empty text: "EOF while parsing a value at line 1 column 0").
Result<KernelDiagnosticLogState> parse_kernel_diagnostic_state(std::string_view text);

}  // namespace pyrrox::kernel_live_capture
