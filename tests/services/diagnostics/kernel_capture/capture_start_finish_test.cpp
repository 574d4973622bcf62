// A capture's start and finish over written states: who may start over a
// running capture, the markers in each file, what a finish does with launches
// finished or not, the state deleted or unwritable meanwhile, and the lock
// held by another process.
#include "services/diagnostics/kernel_capture/capture_start_finish.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/log_files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/build_paths.h"
#include "support/damaged_files.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace capture_start_finish_test {

using kernel_live_capture::KernelDiagnosticLaunch;
using kernel_live_capture::KernelDiagnosticLogState;

// services() reports this as the current instance, while other_capture() writes a different id.
// Ownership in these tests turns on comparing the two, so they must never be made equal.
constexpr const char* kThisInstance = "0b6c1f3e-5a2d-4e8f-9c7b-1d2e3f4a5b6c";
constexpr std::uint64_t kThisCreationTime = 133500000000000000ULL;

// Binary mode keeps line ends as they are on disk, because the tests compare whole files byte by
// byte. A file that cannot be opened reads as an empty string, so a missing log fails the
// comparison with its marker instead of throwing.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A running capture lives in two places: the state file in the data folder and a copy in a slot of
// this process. stored() reads the first and slot() the second, and the tests change one without
// the other to see which of them a start or finish goes by.
class KernelCapture : public ::testing::Test {
protected:
    // The slot belongs to the process and not to the fixture, so a capture left by an earlier test
    // of the same binary would otherwise be taken for this test's own.
    void SetUp() override { **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt; }
    // Faults are cleared here as well as in the test that adds one, since an ASSERT that fails
    // between adding and clearing returns early and would leave the fault to the next test.
    void TearDown() override {
        **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt;
        (void)platform::sim::clear_faults();
    }

    // One FakeTime fills both clock places, so advancing it moves the written times, and a wait
    // made through the services shows up in its elapsed time.
    CaptureServices services() {
        CaptureServices s{time, time, {}, {}, {}, {}};
        // Both owner checks capture the fixture and read owner_alive when they are called, not
        // when services() builds them. The state they are handed is ignored: whether the owner
        // lives is the test's choice and has nothing to do with the pid in the file.
        s.start_owner_alive = [this](const KernelDiagnosticLogState&) { return owner_alive; };
        s.finish_owner_alive = [this](const KernelDiagnosticLogState&) { return owner_alive; };
        s.current_creation_time = [] { return Result<std::uint64_t>(kThisCreationTime); };
        s.instance_id = [] { return Result<std::string>(std::string(kThisInstance)); };
        return s;
    }
    platform::Path state_path() const {
        return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
    }
    std::string state_bytes() const { return read_text(state_path().string()); }
    static platform::Path lock_path() {
        return kernel_live_capture::kernel_diagnostic_state_lock_path(startup_recovery::sing_box_data_dir().value());
    }
    // Another process holding the state's lock file until it is finished.
    static std::unique_ptr<pyrrox::testing::PipedProcess> hold_state_lock() {
        // The lock has to be held by a real second process. Callers must read the line "held"
        // before going on, or the code under test could take the lock first; finish() then ends
        // the holder and returns its exit code.
        return std::make_unique<pyrrox::testing::PipedProcess>(pyrrox::testing::helper_executable("lock_holder"),
                                                               std::vector<std::string>{lock_path().string()});
    }
    // The first value() unwraps the read and the second the state itself, so this may be called
    // just where a readable state file is expected. Tests for a missing file look at state_path()
    // instead.
    KernelDiagnosticLogState stored() const {
        return kernel_live_capture::read_kernel_diagnostic_state().value().value();
    }
    // Returns a copy, so the slot's lock is released before the test calls a start or finish that
    // needs it.
    std::optional<KernelDiagnosticLogState> slot() const {
        return **kernel_live_capture::kernel_diagnostic_state_slot().lock();
    }
    // A log file of the client's log folder, made with its first line.
    std::string log_file(const char* prefix) {
        // Calls with the same prefix must give different files: a capture and each of its launches
        // all ask for the same three prefixes, and the tests expect exactly one marker per launch
        // file.
        auto path = log_files::create_timestamped_log_file(prefix).value();
        EXPECT_TRUE(kernel_process::append_text_to_file(path, "first line"));
        return path.string();
    }
    // A running capture of another process instance.
    KernelDiagnosticLogState other_capture(std::size_t launches = 0) {
        // Writes the state file and leaves this process's slot empty, which is how a capture begun
        // by another process looks from here. Its start lies before the fake clock's 05:06:07, and
        // its instance id and creation time differ from those services() reports.
        KernelDiagnosticLogState s;
        s.started_at = "2025-03-04T05:00:00+00:00";
        s.reason = "manual-diagnostics";
        s.owner_pid = 4242;
        s.owner_instance_id = "7f000000-0000-4000-8000-000000000001";
        s.owner_process_creation_time = 133400000000000000ULL;
        s.access_log = log_file("sing-box-diagnostic-access");
        s.error_log = log_file("sing-box-diagnostic-error");
        s.process_log = log_file("sing-box-diagnostic-process");
        for (std::size_t i = 0; i < launches; ++i) {
            KernelDiagnosticLaunch launch;
            // The digits are padded to 32 characters: 31 zeros and one digit, so launch 1 ends in
            // "...01". This holds for up to nine launches; a tenth would make the id one character
            // longer.
            launch.launch_id = "launch-" + std::string(31, '0') + std::to_string(i + 1);
            launch.launch_at = s.started_at;
            launch.proxy_type = "Tun";
            launch.proxy_mode = "Global";
            launch.node_name = "Tokyo";
            launch.parent_pid = 4242;
            launch.access_log = log_file("sing-box-diagnostic-access");
            launch.error_log = log_file("sing-box-diagnostic-error");
            launch.process_log = log_file("sing-box-diagnostic-process");
            s.launches.push_back(std::move(launch));
        }
        // The store's own writer is used, so the code under test reads the form it expects. Tests
        // that change the returned state must write it again, since the change is not on disk
        // until then.
        EXPECT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(s));
        return s;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    // The default is the strict case: an owner counts as alive until a test says otherwise, so a
    // takeover has to be asked for openly.
    bool owner_alive = true;
    const std::string pid = std::to_string(platform::current_process_id());
};

TEST_F(KernelCapture, AStartOnAFreshMachineAndItsFinish) {
    // Finishing with nothing started is a success with an answer, not an error, and it must not
    // create a state file as a side effect.
    auto finish_first = finish_kernel_diagnostic_capture("diagnostic-run-drop", services());
    ASSERT_TRUE(finish_first) << finish_first.error();
    EXPECT_EQ(*finish_first, (json::Value{{"active", false},
                                          {"captured", false},
                                          {"message", "sing-box diagnostic logs were not enabled"}}));
    EXPECT_FALSE(std::filesystem::exists(state_path()));

    auto started = start_kernel_diagnostic_capture("automatic-full-diagnostics", services());
    ASSERT_TRUE(started) << started.error();
    const KernelDiagnosticLogState state = stored();
    EXPECT_EQ(state.started_at, "2025-03-04T05:06:07+00:00");
    EXPECT_FALSE(state.stopped_at);
    EXPECT_EQ(state.reason, "automatic-full-diagnostics");
    EXPECT_EQ(state.owner_pid, platform::current_process_id());
    EXPECT_EQ(state.owner_instance_id, kThisInstance);
    EXPECT_EQ(state.owner_process_creation_time, kThisCreationTime);
    EXPECT_TRUE(state.launches.empty());
    // The slot has to equal what was read back from disk, so no field may be lost or changed in
    // the round trip through the file.
    EXPECT_EQ(slot(), state);
    const std::string enable =
        "===== 2025-03-04T05:06:07+00:00 sing-box-diagnostic-enable reason=automatic-full-diagnostics pid=" + pid +
        " =====\n";
    // The whole content is compared, so a start writes one enable marker to each of the three
    // files and nothing before or after it.
    for (const std::string& path : {state.access_log, state.error_log, state.process_log}) {
        EXPECT_EQ(read_text(path), enable) << path;
    }
    EXPECT_NE(state.access_log.find("sing-box-diagnostic-access"), std::string::npos);
    EXPECT_EQ((*started)["active"], true) << *started;

    // Three seconds take the clock from 05:06:07 to 05:06:10, so the finish marker and stopped_at
    // can be told from the start's time.
    time.advance(std::chrono::seconds(3));
    auto finished = finish_kernel_diagnostic_capture("automatic-full-diagnostics-report", services());
    ASSERT_TRUE(finished) << finished.error();
    const std::string finish = "===== 2025-03-04T05:06:10+00:00 sing-box-diagnostic-finish "
                               "reason=automatic-full-diagnostics-report pid=" + pid + " =====\n";
    // This capture has no launches, so the finish marker goes to the capture's own three files,
    // after the enable line.
    for (const std::string& path : {state.access_log, state.error_log, state.process_log}) {
        EXPECT_EQ(read_text(path), enable + finish) << path;
    }
    // A finished capture stays on disk with its stop time, while the slot is emptied. A later
    // finish therefore finds the state in the file and has no process copy to fall back on.
    EXPECT_EQ(stored().stopped_at, "2025-03-04T05:06:10+00:00");
    EXPECT_FALSE(slot());

    // A second finish reports the finished capture and changes nothing.
    const std::string bytes = state_bytes();
    auto again = finish_kernel_diagnostic_capture("automatic-full-diagnostics-report", services());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(state_bytes(), bytes);
    EXPECT_EQ(read_text(state.process_log), enable + finish);
}

// A start is refused when four things hold together: the earlier capture is not stopped, its owner
// is alive, its creation time is known, and its instance is not this one. The first row has all
// four, and the rows that are let through each break one of them.
TEST_F(KernelCapture, WhoMayStartOverARunningCapture) {
    const struct {
        const char* name;
        bool owner_alive;
        // Without a creation time the earlier capture does not block a start, even though the
        // owner check would answer that the owner is alive.
        std::optional<std::uint64_t> creation_time;
        std::string instance;
        bool stopped;
        bool refused;
    } rows[] = {
        {"AnotherLiveInstance", true, 133400000000000000ULL, "7f000000-0000-4000-8000-000000000001", false, true},
        {"AnEmptyInstanceIsNeverThisOne", true, 133400000000000000ULL, "", false, true},
        {"OwnerGone", false, 133400000000000000ULL, "7f000000-0000-4000-8000-000000000001", false, false},
        {"NoCreationTime", true, std::nullopt, "7f000000-0000-4000-8000-000000000001", false, false},
        {"ThisInstance", true, 133400000000000000ULL, kThisInstance, false, false},
        {"Finished", true, 133400000000000000ULL, "7f000000-0000-4000-8000-000000000001", true, false},
    };
    // A start that succeeds leaves its capture in the slot, so each round empties it at the end;
    // the next row must be judged by the state file alone.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each round gets new log files. The state is written once by other_capture() and again
        // below with the row's owner and stop time.
        KernelDiagnosticLogState earlier = other_capture();
        earlier.owner_process_creation_time = row.creation_time;
        earlier.owner_instance_id = row.instance;
        if (row.stopped) earlier.stopped_at = "2025-03-04T05:01:00+00:00";
        ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(earlier));
        owner_alive = row.owner_alive;
        // Taken after the last write and before the start, so a refused start is held to leaving
        // every byte of the earlier state alone.
        const std::string bytes = state_bytes();

        auto started = start_kernel_diagnostic_capture("manual-diagnostics", services());
        if (row.refused) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(),
                      "sing-box diagnostic capture is already active (ownerPid=4242, reason=manual-diagnostics)");
            EXPECT_EQ(state_bytes(), bytes);
            EXPECT_FALSE(slot());
        } else {
            ASSERT_TRUE(started) << started.error();
            EXPECT_EQ(stored().owner_instance_id, kThisInstance);
            // A start that takes over makes log files of its own and does not append to the
            // earlier capture's.
            EXPECT_NE(stored().access_log, earlier.access_log);
            EXPECT_EQ(read_text(earlier.access_log), "first line\n") << "the earlier files are not touched";
        }
        **kernel_live_capture::kernel_diagnostic_state_slot().lock() = std::nullopt;
    }
}

TEST_F(KernelCapture, AFinishMarksEveryUnfinishedLaunchAtOneTime) {
    KernelDiagnosticLogState state = other_capture(3);
    // The middle launch is already finished, so the finish has to skip it without stopping there:
    // the ones before and after it must still be marked.
    state.launches[1].finished_at = "2025-03-04T05:03:00+00:00";
    state.launches[1].finish_reason = "earlier";
    ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(state));

    // Owned by another live instance: refused, nothing changed.
    const std::string bytes = state_bytes();
    auto refused = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "sing-box diagnostic capture is owned by another active process (ownerPid=4242, "
                               "currentPid=" + pid + ")");
    EXPECT_EQ(state_bytes(), bytes);

    // With the owner gone, the same call that was just refused may finish a capture this process
    // never started.
    owner_alive = false;
    // 05:06:07 plus 1500 ms gives 05:06:08.500. The fraction is written with three digits here,
    // whereas a whole second such as 05:06:10 carries none.
    time.advance(std::chrono::milliseconds(1500));
    auto finished = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
    ASSERT_TRUE(finished) << finished.error();
    const KernelDiagnosticLogState after = stored();
    const std::string at = "2025-03-04T05:06:08.500+00:00";
    EXPECT_EQ(after.stopped_at, at);
    // The clock is read once for the whole finish: launches 0 and 2 and the capture's stopped_at
    // must share one time. Launch 1 is checked on its own below.
    for (std::size_t i : {0u, 2u}) {
        const KernelDiagnosticLaunch& launch = after.launches[i];
        EXPECT_EQ(launch.finished_at, at);
        EXPECT_EQ(launch.finish_reason, "manual-diagnostics-stop");
        const std::string marker = "===== " + at + " sing-box-diagnostic-finish launch_id=" + launch.launch_id +
                                   " reason=manual-diagnostics-stop pid=" + pid + " =====\n";
        for (const std::string& path : {launch.access_log, launch.error_log, launch.process_log}) {
            EXPECT_EQ(read_text(path), "first line\n" + marker) << path;
        }
    }
    // The reason and log of the launch that had already ended stay as they were; a second marker
    // would give it two ends.
    EXPECT_EQ(after.launches[1].finish_reason, "earlier");
    EXPECT_EQ(read_text(after.launches[1].process_log), "first line\n");
    // With launches the capture's own files get no marker.
    EXPECT_EQ(read_text(after.access_log), "first line\n");
}

// Any program of the user can rewrite the state: the finish appends only to
// the client's own capture logs, never to a file named elsewhere or through a link.
TEST_F(KernelCapture, FinishMarkersGoOnlyToTheClientsCaptureLogs) {
    KernelDiagnosticLogState state = other_capture(1);
    const platform::Path documents = platform::known_folder_path(platform::KnownFolder::Documents).value();
    const platform::Path victim = documents / "victim.log";
    const platform::Path target = documents / "target.log";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // finish runs.
    std::ofstream(target) << "kept\n";
    const platform::Path logs = log_files::log_directory().value();
    // The link lies in the log folder and its name starts like a real capture log, so folder and
    // name alone would let it pass. Being a link is what rules it out.
    const platform::Path link = logs / "sing-box-diagnostic-access-link.log";
    std::filesystem::create_symlink(target, link);
    // A copy of a real unfinished launch, so the finish has a reason to mark it. Its three paths
    // each break a different rule: a link, a file outside the log folder, and a file inside it
    // whose name is not a capture log's.
    KernelDiagnosticLaunch planted = state.launches[0];
    planted.launch_id = "launch-" + std::string(31, '0') + "9";
    planted.access_log = link.string();
    planted.error_log = victim.string();
    planted.process_log = (logs / "settings.log").string();
    state.launches.push_back(planted);
    ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(state));

    // Without this the finish would be refused for its owner before it came to the paths, and the
    // checks below would pass without testing them.
    owner_alive = false;
    auto finished = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(std::filesystem::exists(victim));
    EXPECT_FALSE(std::filesystem::exists(logs / "settings.log"));
    EXPECT_EQ(read_text(target.string()), "kept\n");
    EXPECT_TRUE(stored().launches[1].finished_at) << "the state still records the finish";
    // The real launch still gets its marker, so paths that are turned down do not end the finish
    // for the others.
    EXPECT_NE(read_text(state.launches[0].error_log).find(" sing-box-diagnostic-finish launch_id="), std::string::npos);
}

TEST_F(KernelCapture, AStateDeletedWhileRunningIsFinishedFromTheProcessCopy) {
    ASSERT_TRUE(start_kernel_diagnostic_capture("manual-diagnostics", services()));
    // Only the file goes; the slot still holds the capture. The finish works from that copy,
    // writes the state back to disk as stopped, and then empties the slot.
    std::filesystem::remove(state_path());
    auto finished = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(stored().stopped_at);
    EXPECT_FALSE(slot());
}

// A finish that takes the process copy and cannot write keeps the copy, so
// a later finish can still finish the capture and its launches.
TEST_F(KernelCapture, AFailedWriteOfTheProcessCopyLeavesItForTheNextFinish) {
    ASSERT_TRUE(start_kernel_diagnostic_capture("manual-diagnostics", services()));
    std::filesystem::remove(state_path());
    platform::sim::FaultSpec fault;
    // The write puts the state in place through this call, so failing it for the state's path
    // makes the write fail with no file left there. always() keeps it failing until the faults are
    // cleared.
    fault.call = "MoveFileExW";
    fault.status = 5;
    fault.key = state_path().string();
    ASSERT_TRUE(platform::sim::add_fault(fault.always()));

    auto failed = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
    ASSERT_FALSE(failed);
    EXPECT_FALSE(std::filesystem::exists(state_path()));
    // The slot may be emptied only after the write succeeds. The file is already gone, so dropping
    // the copy here would lose the last record of the capture.
    ASSERT_TRUE(slot());

    ASSERT_TRUE(platform::sim::clear_faults());
    auto finished = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ((*finished)["active"], false) << *finished;
    EXPECT_TRUE(stored().stopped_at);
}

// A state file that cannot be read keeps every writer from changing it; the
// stop's finish sets it aside as it is, under a name of its own, and answers
// the capture unreadable, so that the recording ends and the next start works.
TEST_F(KernelCapture, TheStopsFinishSetsADamagedStateAsideAndTheNextStartWorks) {
    namespace fs = std::filesystem;
    // The order of this list matters: the round number decides the name each damaged file is kept
    // under, and the size check at the end relies on the second shared case being the oversized
    // one. New cases belong at the end.
    std::vector<pyrrox::testing::DamagedFile> cases = pyrrox::testing::damaged_state_files();
    cases.push_back({"a cut state",
                     [](const fs::path& at) { std::ofstream(at, std::ios::binary) << "{\"startedAt\": \"2025"; },
                     fs::file_type::regular});
    cases.push_back({"a link",
                     [this](const fs::path& at) {
                         // The target holds valid JSON, so the case turns on the state's name
                         // being a link.
                         const fs::path target = machine.roaming_app_data() / "elsewhere.json";
                         std::ofstream(target) << "{}";
                         fs::create_symlink(target, at);
                     },
                     fs::file_type::symlink});
    // A second name of a well-formed state that is not the client's: read, it would be finished as the capture.
    cases.push_back({"a hard link",
                     [this](const fs::path& at) {
                         // A hard link has the type of a regular file and its content here is a
                         // complete state, so neither the type nor the parsing gives it away.
                         const fs::path target = machine.roaming_app_data() / "elsewhere-state.json";
                         std::ofstream(target) << R"({"startedAt": "2025-01-01T00:00:00+00:00", "reason": "manual-diagnostics", )"
                                               << R"("ownerPid": 1, "accessLog": "a", "errorLog": "e", "processLog": "p"})";
                         fs::create_hard_link(target, at);
                     },
                     fs::file_type::regular});
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        ASSERT_TRUE(start_kernel_diagnostic_capture("manual-diagnostics", services()));
        // The good state has to go first, since creating a link fails when the name is taken. The
        // slot keeps its copy, so the finish has a running capture in the process and a damaged
        // file on disk.
        fs::remove(state_path());
        c.plant(state_path());
        // A damaged file is treated differently from a missing one: the plain finish does not fall
        // back on the slot but fails and leaves the file. Its error text must come back below as
        // finishError.
        auto refused = finish_kernel_diagnostic_capture("manual-diagnostics-stop", services());
        ASSERT_FALSE(refused) << "a plain finish leaves it to its reader";
        EXPECT_EQ(fs::symlink_status(state_path()).type(), c.type);

        auto finished = finish_kernel_diagnostic_capture_setting_damaged_aside("manual-diagnostics-stop", services());
        ASSERT_TRUE(finished) << finished.error();
        // Kept files pile up over the rounds, so each needs a free name: the first ends in
        // ".damaged", the second in ".damaged-2", the third in ".damaged-3".
        const std::string kept = "sing-box-diagnostic-log-state.json.damaged" +
                                 (round == 1 ? std::string() : "-" + std::to_string(round));
        EXPECT_EQ(*finished, (json::Value{{"active", false},
                                          {"captured", false},
                                          {"finishError", refused.error()},
                                          {"damagedStateKeptAs", kept}}));
        // symlink_status looks at the entry itself, so even a link whose target is gone would
        // count as still being there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(state_path())));
        EXPECT_EQ(fs::symlink_status(state_path().parent_path() / kept).type(), c.type) << "moved as it was";
        EXPECT_FALSE(slot());

        auto started = start_kernel_diagnostic_capture("manual-diagnostics", services());
        ASSERT_TRUE(started) << started.error();
        EXPECT_TRUE(stored().running());
        // On a readable state this finish gives the normal answer and sets nothing aside. It also
        // stops the capture, which leaves the next round free to start.
        auto stopped = finish_kernel_diagnostic_capture_setting_damaged_aside("manual-diagnostics-stop", services());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ((*stopped)["prepared"], true) << *stopped;
        EXPECT_TRUE(stored().stopped_at);
    }
    // The size shows that the oversized file was moved whole and not cut down or written anew.
    EXPECT_EQ(fs::file_size(state_path().parent_path() / "sing-box-diagnostic-log-state.json.damaged-2"),
              pyrrox::testing::kOversizedStateBytes);
}

// A lock or folder failure is no damage: the stop's finish fails as the finish does.
TEST_F(KernelCapture, TheStopsFinishLeavesAStateItCouldNotLockWhereItIs) {
    ASSERT_TRUE(start_kernel_diagnostic_capture("manual-diagnostics", services()));
    // The holder starts after the capture does, because the start needs the same lock.
    auto holder = hold_state_lock();
    ASSERT_EQ(holder->read_line(), "held");
    auto failed = finish_kernel_diagnostic_capture_setting_damaged_aside("manual-diagnostics-stop", services());
    ASSERT_FALSE(failed);
    // rfind with position 0 is a test for the beginning of the text; what follows the bracket is
    // left open.
    EXPECT_EQ(failed.error().rfind("sing-box diagnostic state lock timeout (", 0), 0u) << failed.error();
    EXPECT_EQ(holder->finish(), 0);
    // The state is still in its place and still running, so a lock that times out must not lead to
    // the file being set aside.
    EXPECT_TRUE(stored().running());
}

TEST_F(KernelCapture, ALockHeldByAnotherProcessTimesOutWithoutSleeping) {
    auto holder = hold_state_lock();
    ASSERT_EQ(holder->read_line(), "held");
    auto started = start_kernel_diagnostic_capture("manual-diagnostics", services());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().rfind("sing-box diagnostic state lock timeout (" + lock_path().string() + "): ", 0), 0u)
        << started.error();
    // The wait runs on the injected clock: it has moved exactly 5000 ms, the whole timeout, while
    // the test itself does not sleep.
    EXPECT_EQ(time.elapsed(), std::chrono::milliseconds(5000));
    EXPECT_FALSE(std::filesystem::exists(state_path()));
    EXPECT_EQ(holder->finish(), 0);
    // Once the holder has ended, the same start succeeds, so the timeout left nothing behind that
    // blocks it.
    EXPECT_TRUE(start_kernel_diagnostic_capture("manual-diagnostics", services()));
}

}  // namespace capture_start_finish_test
}  // namespace pyrrox::diagnostic_kernel_capture
