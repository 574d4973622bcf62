// The live capture of one attached launch on the current temporary machine,
// for tests that let the built stand-in kernel write that launch's process
// log: the capture's state written with the launch's log files in the
// client's log folder and read back as the capture's readers see it, and the
// complete lines of a log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/log_files.h"
#include "platform/files.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/live_context.h"

namespace pyrrox::kernel_live_capture::testing {

// The lines of a log text that end in a line feed, empty ones left out.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The capture's state, for `reason`, of one attached launch of `proxy_type`
// whose process log is `process_log`.
inline void write_capture_state(const std::string& log_folder, const std::string& process_log,
                                const std::string& proxy_type, const std::string& reason) {
    KernelDiagnosticLogState state;
    state.started_at = "2026-12-28T10:22:00.000+00:00";
    state.reason = reason;
    state.owner_pid = static_cast<std::uint32_t>(::getpid());
    state.launch_count = 1;
    state.attached_launch_count = 1;
    state.access_log = log_folder + "/sing-box-diagnostic-access-launch-1.log";
    state.error_log = log_folder + "/sing-box-diagnostic-error-launch-1.log";
    state.process_log = process_log;
    KernelDiagnosticLaunch launch;
    launch.launch_id = "launch-00000000000000000000000000000001";
    launch.launch_at = "2026-12-28T10:22:01.000+00:00";
    launch.proxy_type = proxy_type;
    launch.proxy_mode = "Rule";
    launch.node_name = "node";
    launch.attached = true;
    launch.access_log = state.access_log;
    launch.error_log = state.error_log;
    launch.process_log = process_log;
    state.launches.push_back(launch);
    ASSERT_TRUE(write_kernel_diagnostic_state(state));
}

struct AttachedLaunch {
    std::string process_log;          // in the client's log folder; nothing writes it yet
    KernelDiagnosticLogState state;   // as read back
};

// Writes the capture's state of a one-click run's attached launch of
// `proxy_type` ("Proxy", "Tun") and reads it back into `out`; call through
// ASSERT_NO_FATAL_FAILURE.
inline void write_attached_launch(const std::string& proxy_type, AttachedLaunch& out) {
    auto data_folder = live_data_folder();
    ASSERT_TRUE(data_folder) << data_folder.error();
    ASSERT_TRUE(platform::create_directories(*data_folder));
    // The launch's capture log files lie in the client's log folder.
    auto log_folder = log_files::log_directory();
    ASSERT_TRUE(log_folder) << log_folder.error();
    ASSERT_TRUE(platform::create_directories(*log_folder));
    out.process_log = (*log_folder / "sing-box-diagnostic-process-launch-1.log").string();
    ASSERT_NO_FATAL_FAILURE(write_capture_state(log_folder->string(), out.process_log, proxy_type, "one-click-diagnostics"));
    auto state = read_kernel_diagnostic_state();
    ASSERT_TRUE(state && *state) << (state ? "no state" : state.error());
    out.state = **state;
}

}  // namespace pyrrox::kernel_live_capture::testing
