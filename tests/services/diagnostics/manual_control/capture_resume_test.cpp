// The resume of a recording over kernel diagnostic log states the test
// writes, the session behind the seam a double: the takeover from an ended
// owner, the wait for a predecessor still ending, the refusals it records,
// and the resume that does not run at all.
#include "services/diagnostics/manual_control/capture_resume.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/fake_time.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

using kernel_live_capture::KernelDiagnosticLogState;

// The two creation times differ so that a takeover shows in the state: the owner's field must go
// from 1111 to 2222. The process checks below also expect 1111 back, so a resume that asks about
// the wrong process fails the test.
constexpr std::uint64_t kOwnerCreated = 1111;
constexpr std::uint64_t kOurCreation = 2222;

platform::Path state_path() {
    return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
}
// The parent folders are created first because an output stream does not create them and would
// fail to open without an exception. Truncation drops the state of an earlier loop row, so each
// write leaves exactly one state in the file.
void write_state(const KernelDiagnosticLogState& state) {
    std::filesystem::create_directories(state_path().parent_path());
    std::ofstream(state_path(), std::ios::binary | std::ios::trunc)
        << kernel_live_capture::kernel_diagnostic_state_text(state);
}
KernelDiagnosticLogState read_state() {
    return kernel_live_capture::parse_kernel_diagnostic_state(platform::read_file(state_path()).value()).value();
}

// A manual capture left by an ended process of another instance.
KernelDiagnosticLogState foreign_state() {
    // The report id and the start time are those the fixture gives the session, so the capture
    // belongs to the current recording. No stop time is set, which leaves the capture resumable;
    // the refusal rows below each change one thing from here.
    KernelDiagnosticLogState s;
    s.started_at = "2025-03-04T05:06:00+00:00";
    s.reason = "manual-diagnostics";
    s.owner_pid = 4242;
    s.owner_instance_id = "3f0c7e4a-1b2d-4e5f-8a9b-0c1d2e3f4a5b";
    s.owner_process_creation_time = kOwnerCreated;
    s.manual_report_id = "r-1";
    return s;
}

// Each test plants a state file, sets when the owner ends and whether it is the predecessor, then
// calls the resume with `services()` and reads the outcome back from the file, the session double
// and the recorded calls.
class CaptureResumeTest : public ::testing::Test {
protected:
    CaptureResumeTest() {
        session->current = true;
        session->state.active = true;
        session->state.report_id = "r-1";
        session->state.started_at = "2025-03-04T05:06:00+00:00";
    }

    // The callbacks hold `this` and read the fixture's members when called, so a test may change
    // the owner's lifetime or the predecessor answer between two resumes. The returned services
    // must not be used after the fixture is gone.
    ResumeServices services() {
        return ResumeServices{time, time,
                              [this](std::uint64_t created, std::uint32_t pid) -> Result<bool> {
                                  EXPECT_EQ(created, kOwnerCreated);
                                  EXPECT_EQ(pid, 4242u);
                                  // The comparison is strict: with the default lifetime of zero
                                  // and a clock at zero, 0 < 0 is false and the owner has already
                                  // ended. A lifetime of 1500 ms ends only once the fake clock has
                                  // been moved that far.
                                  return time.elapsed() < owner_lives_for;
                              },
                              [this](std::uint64_t created, std::uint32_t pid) -> Result<bool> {
                                  EXPECT_EQ(created, kOwnerCreated);
                                  EXPECT_EQ(pid, 4242u);
                                  return owner_is_predecessor;
                              },
                              [] { return Result<std::uint64_t>(kOurCreation); },
                              [this](std::string_view report_id) -> Result<void> {
                                  prepared.emplace_back(report_id);
                                  return success();
                              },
                              [this] { ++writer_starts; }};
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    testing::TempMachine machine;
    testing::FakeTime time;
    testing::ManualDiagnosticsDoubleScope session;
    std::atomic<bool> busy{false};
    // The owner runs until the fake clock has advanced this far.
    std::chrono::nanoseconds owner_lives_for{0};
    // False by default, so a live owner is a stranger unless a test says otherwise. A failure can
    // be stored too, for an owner whose identity cannot be read.
    Result<bool> owner_is_predecessor = false;
    std::vector<std::string> prepared;
    int writer_starts = 0;
};

TEST_F(CaptureResumeTest, AnEndedOwnersCaptureIsTakenOverAndTheLiveCapturePreparedAgain) {
    // The owner's lifetime is left at zero here, so the liveness check reports it as ended on the
    // first look and no wait is needed.
    write_state(foreign_state());
    resume_manual_capture(services(), busy);

    EXPECT_FALSE(busy.load());
    EXPECT_EQ(writer_starts, 1);
    const auto state = read_state();
    EXPECT_EQ(state.owner_pid, platform::current_process_id());
    EXPECT_EQ(state.owner_process_creation_time, kOurCreation);
    EXPECT_EQ(state.owner_instance_id, kernel_live_capture::process_instance_id().value());
    // Only the three owner fields may change in a takeover. The report id must survive, since it
    // ties the kernel capture to the recording that is being resumed.
    EXPECT_EQ(state.manual_report_id, "r-1") << "the rest of the state is kept";
    EXPECT_EQ(prepared, std::vector<std::string>{"r-1"});
    ASSERT_EQ(session->bound.size(), 1u);
    const auto& event = session->bound[0];
    EXPECT_EQ(event.binding, (manual_diagnostics::ManualDiagnosticBinding{"r-1", ""}));
    EXPECT_EQ(event.key, "manual.process_resumed");
    EXPECT_EQ(event.message, "Manual recording resumed in a new GUI process");
    // Both limits are null because both captures resumed. The kernel limit alone does not tell
    // success from failure: the refusal test below has rows with a null limit and a resumed flag
    // of false.
    EXPECT_EQ(event.details, (json::Value{{"kernelCaptureLimited", nullptr},
                                          {"kernelCaptureResumed", true},
                                          {"liveCaptureLimited", nullptr},
                                          {"liveCaptureResumed", true},
                                          {"pid", static_cast<std::uint64_t>(platform::current_process_id())},
                                          {"samplingGapPossible", true},
                                          {"sameReport", true}}));
}

TEST_F(CaptureResumeTest, ACaptureThatCannotBeTakenOverIsRecordedAsSuchAndLeftAsItWas) {
    struct Case {
        const char* name;
        std::function<void(KernelDiagnosticLogState&)> change;
        bool owner_alive;
        json::Value kernel_limited;
    };
    // The first two rows are refusals and carry a reason: the owner runs, or it cannot be
    // identified without its creation time. The last two are captures that are not up for resuming
    // at all, already stopped or started for another reason, so the kernel limit stays null
    // although nothing was resumed.
    const std::vector<Case> cases = {
        {"owner alive", [](KernelDiagnosticLogState&) {}, true, json::Value(kOwnerOrStorageUnavailable)},
        {"owner creation time unknown", [](KernelDiagnosticLogState& s) { s.owner_process_creation_time.reset(); },
         false, json::Value(kOwnerOrStorageUnavailable)},
        {"stopped", [](KernelDiagnosticLogState& s) { s.stopped_at = "2025-03-04T05:07:00+00:00"; }, false,
         json::Value(nullptr)},
        {"one-click capture", [](KernelDiagnosticLogState& s) { s.reason = "automatic-full-diagnostics"; }, false,
         json::Value(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto planted = foreign_state();
        c.change(planted);
        write_state(planted);
        // With the maximum duration the owner outlives any time the fake clock can reach below it,
        // so no amount of waiting frees the capture. Zero makes the owner ended at once, which
        // leaves the row's own change as the cause of the refusal.
        owner_lives_for = c.owner_alive ? std::chrono::nanoseconds::max() : std::chrono::nanoseconds{0};
        // One fixture serves all rows, so the records of the row before must go, or the count of
        // one event below would fail from the second row on.
        session->bound.clear();
        prepared.clear();

        resume_manual_capture(services(), busy);

        EXPECT_FALSE(busy.load());
        // The whole state is compared, not just the owner, so a refused resume may not rewrite any
        // field that the parser reads.
        EXPECT_EQ(read_state(), planted);
        EXPECT_TRUE(prepared.empty());
        ASSERT_EQ(session->bound.size(), 1u);
        const auto& details = session->bound[0].details;
        EXPECT_EQ(json::member_or_null(details, "kernelCaptureResumed"), json::Value(false));
        EXPECT_EQ(json::member_or_null(details, "kernelCaptureLimited"), c.kernel_limited);
        EXPECT_EQ(json::member_or_null(details, "liveCaptureResumed"), json::Value(false));
        // The live capture gives the same reason in every row, also where the kernel side gives
        // none, because it depends on the kernel capture having been taken over.
        EXPECT_EQ(json::member_or_null(details, "liveCaptureLimited"), json::Value(kOwnerOrCaptureUnavailable));
    }
}

// A relaunch starts this process while its predecessor, the owner, still
// runs its exit stops: the owner is looked at again until it has ended.
TEST_F(CaptureResumeTest, AnEndingPredecessorIsWaitedForButNoLiveOwnerIsTakenOverFrom) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds owner_lives_for;
        Result<bool> predecessor;
        bool resumed;
    };
    // The third and fourth owners also end after 1500 ms, as the first does. A resume that waited
    // for them would succeed, so their refusal shows that only a confirmed predecessor is waited
    // for, and that an unreadable identity counts as no confirmation. The second row shows that
    // even that wait has a limit.
    const std::vector<Case> cases = {
        {"predecessor ends during the resume", std::chrono::milliseconds(1500), true, true},
        {"predecessor that does not end", std::chrono::hours(1000), true, false},
        {"another live owner", std::chrono::milliseconds(1500), false, false},
        {"owner that cannot be told", std::chrono::milliseconds(1500), fail("identity unreadable"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        time.advance(std::chrono::hours(2000));  // past the previous case's owner
        // The lifetime is a point on the fake clock, not a span, because the liveness check
        // compares it with the total elapsed time. In the first row the clock stands at 2000
        // hours, so the owner ends at 2000 hours and 1.5 seconds, and only a resume that moves the
        // clock while waiting sees it end.
        owner_lives_for = time.elapsed() + c.owner_lives_for;
        owner_is_predecessor = c.predecessor;
        write_state(foreign_state());
        session->bound.clear();
        prepared.clear();

        resume_manual_capture(services(), busy);

        EXPECT_FALSE(busy.load());
        ASSERT_EQ(session->bound.size(), 1u);
        const auto& details = session->bound[0].details;
        EXPECT_EQ(json::member_or_null(details, "kernelCaptureResumed"), json::Value(c.resumed));
        EXPECT_EQ(json::member_or_null(details, "liveCaptureResumed"), json::Value(c.resumed));
        if (c.resumed) {
            EXPECT_EQ(read_state().owner_pid, platform::current_process_id());
            EXPECT_EQ(prepared, std::vector<std::string>{"r-1"});
        } else {
            EXPECT_EQ(json::member_or_null(details, "kernelCaptureLimited"), json::Value(kOwnerOrStorageUnavailable));
            EXPECT_EQ(read_state(), foreign_state()) << "a live owner keeps its capture";
            EXPECT_TRUE(prepared.empty());
        }
    }
}

TEST_F(CaptureResumeTest, NoResumeWhileAnotherOperationRunsOrWithoutARecording) {
    write_state(foreign_state());
    // The flag is set as a running operation would set it. The resume must then leave before it
    // touches the session, which the refresh count of zero confirms.
    busy = true;
    resume_manual_capture(services(), busy);
    EXPECT_TRUE(busy.load()) << "the other operation's flag is not given back by the resume";
    EXPECT_EQ(session->refreshes, 0);

    busy = false;
    // Now the resume may take the flag but finds no current recording, so it has to give the flag
    // back. The state file still holds a capture with an ended owner: without a recording that is
    // no ground for a takeover.
    session->current = false;
    resume_manual_capture(services(), busy);
    EXPECT_FALSE(busy.load());

    // These checks cover both calls together, so neither of the two early exits may start the
    // writer, record an event or change the state file.
    EXPECT_EQ(writer_starts, 0);
    EXPECT_TRUE(session->bound.empty());
    EXPECT_EQ(read_state(), foreign_state());
}

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control
