// The one-click run's admission beside a manual recording that a relaunched
// window process resumed: the resume leaves the gate's manual mark clear, so
// only the session files tell the run that a recording goes on, also after
// an event write of this process failed; once the session is gone the run
// is admitted again.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "services/diagnostics/manual_control/capture_resume.h"
#include "services/diagnostics/one_click/full_run.h"
#include "services/diagnostics/one_click/recording_host.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/report_fixtures.h"
#include "support/sim_network.h"

namespace pyrrox::one_click {
namespace resumed_recording_admission_test {

namespace store = manual_diagnostics::store;
namespace session_testing = manual_diagnostics::session_testing;

struct ResumedRecording : session_testing::SessionStoreTest {
    test_support::RecordingHost host;

    ResumedRecording() {
        *operation_gate::lock_diagnostics_operation_gate() = {};
        store::install_report_details_normalizer(&session_testing::report_normalization);
        // Left by the process before the relaunch.
        auto session = session_testing::session_of("r-1", "2025-03-04T05:06:07+00:00");
        session.events.push_back(session_testing::event_at("2025-03-04T05:06:08+00:00"));
        EXPECT_TRUE(store::with_session_transaction(
            host.time, [&] { return store::write_manual_diagnostic_session(session, false, host.time); }));
        resume();
    }
    ~ResumedRecording() override { *operation_gate::lock_diagnostics_operation_gate() = {}; }

    // The relaunched process's resume; no kernel capture is left to take over.
    void resume() {
        std::atomic<bool> busy{false};
        diagnostic_manual_control::ResumeServices services{
            host.time, host.time, [](std::uint64_t, std::uint32_t) { return Result<bool>(false); },
            [](std::uint64_t, std::uint32_t) { return Result<bool>(false); }, [] { return Result<std::uint64_t>(1); }, [](std::string_view) { return Result<void>{}; }, [] {}};
        diagnostic_manual_control::resume_manual_capture(services, busy);
    }

    // The admission as the command runs it, past a start-up gate that is open.
    Result<DiagnosticRunMark> admit() {
        auto checks = standard_one_click_services(host).admission;
        checks.startup_network_gate = [] { return Result<void>{}; };
        return admit_diagnostic_run(checks);
    }
};

TEST_F(ResumedRecording, AOneClickRunIsRefusedWhileItRecordsAndAdmittedOnceTheSessionIsGone) {
    ASSERT_TRUE(store::is_manual_diagnostics_active()) << "the resume found no recording";
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running)
        << "the resume leaves the gate alone: a start in this process joins the recording";

    auto refused = admit();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kManualDiagnosticsActive);

    // An event whose write fails clears this process's flag; the recording
    // goes on all the same.
    testing::inject_fault(
        testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 5, session_testing::roaming_copy().string()));
    testing::inject_fault(
        testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 5, session_testing::common_copy().string()));
    store::record_manual_diagnostic_event("probe.event", "Probe", json::Value::object(), host.time, host.time);
    ASSERT_FALSE(store::process_session_state().active.load()) << "the write was meant to fail";
    auto after_failed_write = admit();
    ASSERT_FALSE(after_failed_write) << "admitted beside a recording";
    EXPECT_EQ(after_failed_write.error(), kManualDiagnosticsActive);
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);

    // The stop's finish removes the session files.
    std::filesystem::remove(session_testing::roaming_copy());
    std::filesystem::remove(session_testing::common_copy());
    auto admitted = admit();
    ASSERT_TRUE(admitted) << admitted.error();
    EXPECT_TRUE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);
}

TEST_F(ResumedRecording, SessionFilesThatCannotBeReadRefuseTheRunWithTheirError) {
    session_testing::plant(session_testing::roaming_copy(), "{not a session");
    std::filesystem::remove(session_testing::common_copy());
    auto refused = admit();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find(session_testing::roaming_copy().string() + ": "), std::string::npos)
        << refused.error();
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);
}

}  // namespace resumed_recording_admission_test
}  // namespace pyrrox::one_click
