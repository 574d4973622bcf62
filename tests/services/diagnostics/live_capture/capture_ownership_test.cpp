// The manual session's ownership of a live capture, read afresh from the state
// file on a temporary machine.
#include "services/diagnostics/live_capture/capture_ownership.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

using kernel_live_capture::KernelDiagnosticLogState;

class CaptureOwnershipTest : public ::testing::Test {
protected:
    KernelDiagnosticLogState owned_state() const {
        KernelDiagnosticLogState s;
        s.started_at = "2026-12-15T22:06:50+00:00";
        s.reason = "manual-diagnostics";
        s.owner_pid = platform::current_process_id();
        s.owner_instance_id = kernel_live_capture::process_instance_id().value();
        s.manual_report_id = "report-1";
        s.live_capture_id = "capture-1";
        return s;
    }
    platform::Path state_path() const {
        return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
    }
    void write_text(const std::string& text) const {
        std::filesystem::create_directories(state_path().parent_path());
        std::ofstream(state_path(), std::ios::binary) << text;
    }
    CaptureOwnership ask() const { return is_kernel_capture_owned_by_manual_session("report-1", "capture-1"); }

    testing::TempMachine machine;
};

TEST_F(CaptureOwnershipTest, OwnedOnlyWhileEveryFieldHolds) {
    write_text(kernel_live_capture::kernel_diagnostic_state_text(owned_state()) + " \n\t");
    EXPECT_EQ(ask(), CaptureOwnership::owned) << "white space may follow the document";
    EXPECT_EQ(is_kernel_capture_owned_by_manual_session("report-2", "capture-1"), CaptureOwnership::not_owned);
    EXPECT_EQ(is_kernel_capture_owned_by_manual_session("report-1", "capture-2"), CaptureOwnership::not_owned);

    const std::vector<std::function<void(KernelDiagnosticLogState&)>> changes{
        [](auto& s) { s.stopped_at = "2026-12-15T22:10:00+00:00"; },
        [](auto& s) { s.reason = "automatic-full-diagnostics"; },
        [](auto& s) { s.owner_pid += 1; },
        [](auto& s) { s.owner_instance_id = "6f1d3c1e-2b4a-4c55-9a0e-1f2e3d4c5b6a"; },
        [](auto& s) { s.manual_report_id.reset(); },
        [](auto& s) { s.live_capture_id.reset(); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        auto state = owned_state();
        changes[i](state);
        write_text(kernel_live_capture::kernel_diagnostic_state_text(state));
        EXPECT_EQ(ask(), CaptureOwnership::not_owned) << "change " << i;
    }
}

TEST_F(CaptureOwnershipTest, UnreadableWithoutAStateOfThatShapeWithinOneMebibyte) {
    EXPECT_EQ(ask(), CaptureOwnership::unreadable) << "no file";
    for (const std::string text : {"", "{}", "[]", "{\"startedAt\":\"\xff\"}"}) {
        write_text(text);
        EXPECT_EQ(ask(), CaptureOwnership::unreadable) << text;
    }
    const std::string owned = kernel_live_capture::kernel_diagnostic_state_text(owned_state());
    write_text(owned + "{}");
    EXPECT_EQ(ask(), CaptureOwnership::unreadable) << "a second document";

    write_text(owned + std::string(1'048'576 - owned.size(), ' '));
    EXPECT_EQ(ask(), CaptureOwnership::owned) << "exactly 1 MiB";
    write_text(owned + std::string(1'048'577 - owned.size(), ' '));
    EXPECT_EQ(ask(), CaptureOwnership::unreadable) << "one byte more";
}

}  // namespace
}  // namespace pyrrox::diagnostic_live_capture
