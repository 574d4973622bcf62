// The kernel diagnostic log state the ownership test reads, written by the
// test on its machine, and the live capture's ownership test installed as the
// GUI installs it, counting how often it is asked.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/process.h"
#include "services/diagnostics/live_capture/capture_ownership.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/recording/manual_diagnostics/capture_ownership.h"
#include "services/state/startup_recovery/data_dir.h"

namespace pyrrox::manual_diagnostics::session_testing {

inline std::atomic<int>& ownership_asks() {
    static std::atomic<int> asks{0};
    return asks;
}

inline CaptureOwnership counted_ownership_test(std::string_view report_id, std::string_view capture_id) {
    ++ownership_asks();
    return diagnostic_live_capture::is_kernel_capture_owned_by_manual_session(report_id, capture_id);
}

// The real test installed while it lives.
struct InstalledOwnershipTest {
    CaptureOwnershipTest previous = install_capture_ownership_test(&counted_ownership_test);
    ~InstalledOwnershipTest() { install_capture_ownership_test(previous); }
};

// The state of a running manual capture of this process for `report_id` and
// `capture_id`; none of either when not given.
inline void write_capture_state(std::optional<std::string> report_id, std::optional<std::string> capture_id) {
    kernel_live_capture::KernelDiagnosticLogState state;
    state.started_at = "2025-03-04T05:06:00+00:00";
    state.reason = "manual-diagnostics";
    state.owner_pid = platform::current_process_id();
    state.owner_instance_id = kernel_live_capture::process_instance_id().value();
    state.manual_report_id = std::move(report_id);
    state.live_capture_id = std::move(capture_id);
    const auto path = startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kernel_live_capture::kernel_diagnostic_state_text(state);
}

}  // namespace pyrrox::manual_diagnostics::session_testing
