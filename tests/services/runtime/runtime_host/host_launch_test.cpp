// The launcher's wait and launch decisions against doubles of the mutexes, the
// marker and the two ways of starting a host, on a fake clock.
#include "services/runtime/runtime_host/host_launch.h"

#include <gtest/gtest.h>

#include <deque>

#include "foundation/app_paths.h"
#include "platform/sim/faults.h"
#include "support/fake_time.h"
#include "support/manual_diagnostics_double.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host {
namespace {

using Kind = MarkerObservation::Kind;

// A started host that runs for `polls_before_exit` looks, then ends with `exit_code`.
class ScriptedHost final : public LaunchedHost {
public:
    // Without an exit code the double stands for a host that keeps running. Without a pid it
    // reports none, which is what the tests get unless they set child_pid_.
    ScriptedHost(int polls_before_exit, std::optional<std::uint32_t> exit_code,
                 std::optional<std::uint32_t> pid = std::nullopt)
        : polls_left_(polls_before_exit), exit_code_(exit_code), pid_(pid) {}
    Result<std::optional<std::uint32_t>> poll_exit() override {
        // The empty exit code is tested first, so such a host answers "still running" forever.
        // Otherwise the count drops on each look: with 2 polls, looks one and two give nothing and
        // the third gives the code. With 0, as the fixture uses, the first look already sees the
        // exit.
        if (!exit_code_ || polls_left_-- > 0) return std::optional<std::uint32_t>{};
        return exit_code_;
    }
    std::optional<std::uint32_t> pid() const override { return pid_; }

private:
    int polls_left_;
    std::optional<std::uint32_t> exit_code_;
    std::optional<std::uint32_t> pid_;
};

// Holds scripted answers for the operations the launcher calls, plus records of what it did. The
// lambdas capture the fixture and read its fields when called, so a test can change a field
// between two launches. The fields also carry over between the cases of one test, which is why the
// loops clear starts_ and refill exit_codes_ themselves.
class Launcher : public ::testing::Test {
protected:
    Launcher() {
        ops_.user_sid = [] { return Result<std::string>("S-1-5-21-1-2-3-1001"); };
        ops_.current_executable = [] { return Result<platform::Path>("C:\\Pyrrox\\pyrrox.exe"); };
        ops_.marker_path = [] { return Result<platform::Path>("C:\\Users\\u\\runtime-host.json"); };
        ops_.is_elevated = [this] { return Result<bool>(elevated_); };
        ops_.acquire_launch_mutex = [this](std::chrono::seconds timeout) -> Result<std::shared_ptr<void>> {
            mutex_wait_ = timeout;
            // A successful result holding an empty pointer means the wait ran out; it is not an
            // error result.
            if (!mutex_free_) return std::shared_ptr<void>();
            mutex_held_ = true;
            // The handle owns no memory: the fixture's address only makes it non-null, and its
            // deleter just clears mutex_held_. A test that finds mutex_held_ false after a launch
            // that took the mutex thus knows the launcher dropped its last copy of the handle.
            return std::shared_ptr<void>(this, [this](void*) { mutex_held_ = false; });
        };
        ops_.owner_held = [this] {
            // Scripted answers go out one per probe, then the default answers the rest. With
            // owner_ = {false, true} and a default of true, the probes read false, true, true and
            // so on.
            bool held = owner_.empty() ? owner_default_ : owner_.front();
            if (!owner_.empty()) owner_.pop_front();
            return Result<bool>(held);
        };
        ops_.read_marker = [this](const platform::Path&, const platform::Path&) { return marker_; };
        ops_.remove_legacy_services = [this] {
            ++legacy_removals_;
            return success();
        };
        ops_.manual_diagnostics_session = [this] { return session_; };
        auto start = [this](const HostStartRequest& request) -> Result<std::unique_ptr<LaunchedHost>> {
            // Recorded before the error is looked at, so starts_ counts attempted starts, failed
            // ones included.
            starts_.push_back(request);
            if (start_error_) return *start_error_;
            std::optional<std::uint32_t> code;
            // With the queue empty the code stays unset and the started host never exits. A test
            // that wants both attempts to end therefore has to queue two codes.
            if (!exit_codes_.empty()) {
                code = exit_codes_.front();
                exit_codes_.pop_front();
            }
            return std::unique_ptr<LaunchedHost>(std::make_unique<ScriptedHost>(0, code, child_pid_));
        };
        // Both ways of starting share one double, so starts_ alone does not tell them apart. The
        // tests see the way taken from the error text, the legacy service count or the environment
        // passed.
        ops_.start_direct = start;
        ops_.start_elevated = start;
    }

    // The same fake time is passed for both time arguments, so the launcher's sleeps move the
    // clock its deadline is measured on and a 45 second wait takes no real time.
    Result<void> launch() { return launch_elevated_runtime_host(ParentIdentity{4321, 99}, ops_, time_, time_); }

    RuntimeHostLaunchOps ops_;
    testing::FakeTime time_;
    bool elevated_ = true;
    bool mutex_free_ = true;
    bool mutex_held_ = false;
    std::optional<std::chrono::seconds> mutex_wait_;
    // Answers for the first owner probes, used up from the front; owner_default_ takes over once
    // it is empty.
    std::deque<bool> owner_;
    bool owner_default_ = false;
    // A default observation reads as "missing" in the launcher's messages.
    MarkerObservation marker_;
    int legacy_removals_ = 0;
    std::optional<platform::Path> session_;
    std::optional<Error> start_error_;
    std::deque<std::uint32_t> exit_codes_;
    std::optional<std::uint32_t> child_pid_;
    std::vector<HostStartRequest> starts_;
};

TEST_F(Launcher, LiveHostNeedsNoLaunchAndNoSleep) {
    owner_default_ = true;
    marker_ = {Kind::Live, "live(pid=77)"};
    ASSERT_TRUE(launch());
    EXPECT_TRUE(starts_.empty());
    EXPECT_TRUE(time_.sleeps().empty());
    // The launch mutex is asked for even though a host is already live, and it is given back on
    // this early success too.
    EXPECT_EQ(mutex_wait_, std::chrono::seconds(60));
    EXPECT_FALSE(mutex_held_);
}

TEST_F(Launcher, HostThatExitsTwiceEndsTheCallWithTheLastExit) {
    struct Case {
        bool elevated_gui;
        std::uint32_t second_exit;
        const char* last_exit;
    };
    // The direct way prints 0xc0000005 in hexadecimal but 1 in decimal, while the elevated way
    // prints the same large value in decimal, 3221225477. The first exit is 1 in each case and
    // only the second one reaches the message.
    const Case cases[] = {
        {true, 1, "direct child status=exit code: 1"},
        {true, 0xC0000005, "direct child status=exit code: 0xc0000005"},
        {false, 0xC0000005, "elevated child exit_code=3221225477"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last_exit);
        starts_.clear();
        elevated_ = c.elevated_gui;
        exit_codes_ = {1, c.second_exit};
        auto outcome = launch();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(),
                  std::string("runtime host exited before launch acknowledgement after 2 attempt(s): ") + c.last_exit);
        ASSERT_EQ(starts_.size(), 2u);
        EXPECT_EQ(starts_[0].executable, platform::Path("C:\\Pyrrox\\pyrrox.exe"));
        EXPECT_EQ(starts_[0].arguments,
                  (std::vector<std::string>{"--runtime-host", "--runtime-host-expected-caller-sid=S-1-5-21-1-2-3-1001",
                                            "--runtime-host-parent=4321:99"}));
        EXPECT_TRUE(time_.sleeps().empty());  // a launch looks again at once
        EXPECT_FALSE(mutex_held_);
    }
    // Two cases start directly with two attempts each, 2 x 2 = 4; the elevated-prompt case adds
    // none.
    EXPECT_EQ(legacy_removals_, 4);  // before each direct start only
}

TEST_F(Launcher, DeclinedPromptFailsAtOnce) {
    elevated_ = false;
    // The error stays set for the whole test, so a second attempt would fail the same way; the
    // missing sleeps show that the launcher does not wait after a refusal.
    start_error_ = fail("The operation was canceled by the user. (os error 1223)", 1223);
    auto outcome = launch();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "failed to launch elevated runtime host: The operation was canceled by the user. (os error 1223)");
    EXPECT_EQ(legacy_removals_, 0);
    EXPECT_TRUE(time_.sleeps().empty());
    EXPECT_FALSE(mutex_held_);
}

TEST_F(Launcher, NoAcknowledgementWithin45Seconds) {
    struct Case {
        bool owner;
        MarkerObservation marker;
        bool host_starts;
        const char* tail;
    };
    const std::string foreign = "dead-or-identity-mismatch(marker executable does not match the current executable)";
    const Case cases[] = {
        // The host of another installation holds the owner mutex: nothing to launch.
        {true,
         {Kind::DeadOrMismatched, foreign},
         false,
         "owner=Held marker=dead-or-identity-mismatch(marker executable does not match the current executable) "
         "launch_attempts=0 child=not-launched"},
        // A marker that cannot be examined is never launched over.
        {false,
         {Kind::Unverifiable, "unverifiable(read failed: denied)"},
         false,
         "owner=Available marker=unverifiable(read failed: denied) launch_attempts=0 child=not-launched"},
        // A host that runs but never proves itself.
        {false, {}, true, "owner=Available marker=missing launch_attempts=1 child=running-without-ack"},
        // Some host holds the runtime, and the marker names the launching
        // process itself: never the host's, so never its acknowledgement.
        {true,
         {Kind::Live, "live(pid=4321)", false, platform::ProcessIdentity{4321, 99}, true},
         false,
         "owner=Held marker=live(pid=4321) launch_attempts=0 child=not-launched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // A fresh clock for each case, since the elapsed time and the list of sleeps checked below
        // would otherwise add up across cases.
        testing::FakeTime time;
        owner_default_ = c.owner;
        marker_ = c.marker;
        starts_.clear();
        auto outcome = launch_elevated_runtime_host(ParentIdentity{4321, 99}, ops_, time, time);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(),
                  std::string("timed out waiting for runtime host launch acknowledgement after 45000 ms ") + c.tail);
        // No exit codes are queued in this test, so the one host that starts keeps running and is
        // not started a second time.
        EXPECT_EQ(starts_.size(), c.host_starts ? 1u : 0u);
        EXPECT_EQ(time.elapsed(), std::chrono::seconds(45));
        // 450 sleeps of 100 ms make up the 45 seconds exactly.
        EXPECT_EQ(time.sleeps().size(), 450u);
        EXPECT_EQ(time.sleeps().front(), std::chrono::milliseconds(100));
    }
}

TEST_F(Launcher, ExitSeenAtTheDeadlineIsNamed) {
    // Owner held by a host that never writes a live marker; ours exits once.
    owner_ = {false, false};
    // The two scripted answers let the launcher pass its probes before the start. From then on the
    // mutex reads as held, so the exit of our host leads to no second attempt and the wait runs to
    // its deadline with launch_attempts=1.
    owner_default_ = true;
    exit_codes_ = {1};
    auto outcome = launch();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "timed out waiting for runtime host launch acknowledgement after 45000 ms owner=Held marker=missing "
              "launch_attempts=1 child=exited-before-ack last_exit=direct child status=exit code: 1");
}

TEST_F(Launcher, HostLaunchedByAnotherGuiBetweenTheProbesIsNotLaunchedAgain) {
    // The first probe finds no owner and the second one does, matching a marker that is missing on
    // the first read and live afterwards. One free answer must not be enough to start a host.
    owner_ = {false, true};
    owner_default_ = true;
    marker_ = {Kind::Live, "live(pid=9)"};
    int reads = 0;
    ops_.read_marker = [&](const platform::Path&, const platform::Path&) {
        return ++reads == 1 ? MarkerObservation{} : marker_;
    };
    ASSERT_TRUE(launch());
    EXPECT_TRUE(starts_.empty());
}

TEST_F(Launcher, ADamagedMarkerIsSetAsideOnlyWhileNobodyOwnsTheRuntime) {
    std::vector<platform::Path> set_aside;
    // Emptying marker_ here matters for the reads below: they turn it live only from the missing
    // state, so a start without the move would never be acknowledged.
    ops_.set_marker_aside = [&](const platform::Path& marker) -> Result<platform::Path> {
        set_aside.push_back(marker);
        marker_ = {};  // gone: the next look finds none
        return platform::Path(marker.string() + ".damaged");
    };
    std::vector<std::string> told;
    ops_.tell_set_aside = [&](const std::string& text) { told.push_back(text); };
    // Unlike the unverifiable marker in the 45 second test, this one has its third field set, and
    // the launcher is given a way to move it.
    const MarkerObservation damaged{Kind::Unverifiable, "unverifiable(JSON parse failed: x)", true};

    // Nobody owns the runtime: the file is no host's, so it goes and a host starts.
    marker_ = damaged;
    // The fourth probe is the one that sees our host as owner. After it the default, false,
    // answers again, so the acknowledgement has to come on that look.
    owner_ = {false, false, false, true};
    exit_codes_.clear();
    ops_.read_marker = [this](const platform::Path&, const platform::Path&) {
        if (starts_.size() == 1 && marker_.kind == Kind::Missing) marker_ = {Kind::Live, "live(pid=77)"};
        return marker_;
    };
    ASSERT_TRUE(launch());
    EXPECT_EQ(set_aside, std::vector<platform::Path>{"C:\\Users\\u\\runtime-host.json"});
    EXPECT_EQ(starts_.size(), 1u);
    // Named where a support engineer reads it.
    EXPECT_EQ(told, std::vector<std::string>{"runtime host marker C:\\Users\\u\\runtime-host.json set aside as "
                                             "C:\\Users\\u\\runtime-host.json.damaged "
                                             "(unverifiable(JSON parse failed: x))"});

    // A host owns it: its marker is never moved, whatever the file looks like now.
    set_aside.clear();
    starts_.clear();
    owner_.clear();
    // The launch now has to fail: the marker stays damaged and the owner stays held until the
    // deadline. The count of told texts remains 1 from the first half.
    owner_default_ = true;
    marker_ = damaged;
    testing::FakeTime time;
    EXPECT_FALSE(launch_elevated_runtime_host(ParentIdentity{4321, 99}, ops_, time, time));
    EXPECT_TRUE(set_aside.empty());
    EXPECT_EQ(told.size(), 1u);
    EXPECT_TRUE(starts_.empty());
}

// A marker that reads as live names a host only while a host owns the
// runtime: any program of the user can write one about a process it sees.
TEST_F(Launcher, ALiveLookingMarkerWithNobodyOwningTheRuntimeNamesNoHost) {
    struct Case {
        const char* name;
        bool set_aside_offered;
    };
    for (const Case& c : {Case{"set aside, then launched", true}, Case{"launched over it", false}}) {
        SCOPED_TRACE(c.name);
        testing::FakeTime time;
        starts_.clear();
        // Matches the pid in the marker called ours, which is how the started host and its marker
        // belong together.
        child_pid_ = 5000;
        // The window itself, or another process of the client's image: alive,
        // of the same executable and creation time, and not the host.
        const MarkerObservation forged{Kind::Live, "live(pid=4321)", false, platform::ProcessIdentity{4321, 99}};
        const MarkerObservation ours{Kind::Live, "live(pid=5000)", false, platform::ProcessIdentity{5000, 7}};
        bool forged_in_place = true;
        std::vector<platform::Path> set_aside;
        std::vector<std::string> told;
        // Cleared in each round, because the lambda of the previous round refers to locals that no
        // longer exist.
        ops_.set_marker_aside = nullptr;
        if (c.set_aside_offered) {
            ops_.set_marker_aside = [&](const platform::Path& marker) -> Result<platform::Path> {
                set_aside.push_back(marker);
                forged_in_place = false;
                return platform::Path(marker.string() + ".damaged");
            };
        }
        ops_.tell_set_aside = [&](const std::string& text) { told.push_back(text); };
        // Our host takes the owner mutex a few looks after its start, and
        // writes its own marker a few looks after that.
        int looks_since_start = 0;
        // The counter moves only after a start, because the left side is tested first. Owner
        // probes one and two after the start read free, the third reads held. Our own marker shows
        // once five are counted, so in the round without a move the forged marker meanwhile stands
        // beside a held mutex.
        ops_.owner_held = [&] { return Result<bool>(!starts_.empty() && ++looks_since_start > 2); };
        ops_.read_marker = [&](const platform::Path&, const platform::Path&) {
            if (!starts_.empty() && looks_since_start > 4) return ours;
            return forged_in_place ? forged : MarkerObservation{};
        };
        std::optional<platform::ProcessIdentity> acknowledged;
        ops_.tell_acknowledged = [&](const platform::ProcessIdentity& host) { acknowledged = host; };

        std::optional<std::size_t> sleeps_before_start;
        auto start = ops_.start_direct;
        ops_.start_direct = [&, start](const HostStartRequest& request) {
            sleeps_before_start = time.sleeps().size();
            return start(request);
        };

        auto outcome = launch_elevated_runtime_host(ParentIdentity{4321, 99}, ops_, time, time);
        // Put back before any assertion can leave the round. The wrapper refers to this round's
        // clock and counter, and the next round would otherwise copy it and call into locals that
        // are gone.
        ops_.start_direct = start;
        ASSERT_TRUE(outcome) << outcome.error();
        ASSERT_EQ(starts_.size(), 1u);
        // Launched at the first look, without waiting on the forged marker.
        EXPECT_EQ(sleeps_before_start, 0u);
        // The forged marker never counted as the acknowledgement, even once
        // our host held the owner mutex: only our host's own marker did.
        ASSERT_TRUE(acknowledged);
        EXPECT_EQ(acknowledged->pid, 5000u);
        if (c.set_aside_offered) {
            EXPECT_EQ(set_aside, std::vector<platform::Path>{"C:\\Users\\u\\runtime-host.json"});
            // The reason differs from the damaged file's: the marker itself reads as live, so the
            // text adds that no host owns the runtime.
            EXPECT_EQ(told, std::vector<std::string>{"runtime host marker C:\\Users\\u\\runtime-host.json set aside "
                                                     "as C:\\Users\\u\\runtime-host.json.damaged "
                                                     "(live(pid=4321), and no host owns the runtime)"});
        }
    }
}

TEST_F(Launcher, ManualDiagnosticsVariableOnlyOnADirectStart) {
    session_ = platform::Path("C:\\Users\\u\\manual-diagnostics-active.json");
    for (bool elevated : {true, false}) {
        SCOPED_TRACE(elevated);
        starts_.clear();
        elevated_ = elevated;
        // Both attempts end at once, so the launch returns without waiting; its failure is
        // expected and only the first request matters.
        exit_codes_ = {1, 1};
        (void)launch();
        ASSERT_FALSE(starts_.empty());
        using Env = std::vector<std::pair<std::string, std::string>>;
        Env expected;
        // The elevated way is expected to get an empty environment even while a session is
        // recording.
        if (elevated) expected = {{"PYRROX_MANUAL_DIAGNOSTICS_ACTIVE", "C:\\Users\\u\\manual-diagnostics-active.json"}};
        EXPECT_EQ(starts_[0].environment, expected);
    }
}

// The machine's own answer: the roaming session file while a refreshed session
// records, so a directly started host records into the GUI's file.
TEST(ManualDiagnosticsSessionPath, TheRoamingFileOnlyWhileARefreshedSessionRecords) {
    struct Case {
        const char* name;
        bool active;
        bool roaming_faulted;
        bool expect_path;
    };
    for (const Case& c : {Case{"recording", true, false, true}, Case{"not recording", false, false, false},
                          Case{"no roaming folder", true, true, false}}) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        // Read before the fault below is added, since that fault makes the lookup of the roaming
        // folder fail.
        const platform::Path roaming = *app_paths::manual_diagnostics_marker_path();
        testing::ManualDiagnosticsDoubleScope session;
        session->state.active = c.active;
        if (c.roaming_faulted) {
            platform::sim::FaultSpec fault;
            fault.call = "SHGetKnownFolderPath";
            fault.kind = platform::sim::FaultKind::Fail;
            fault.status = 5;
            fault.key = "RoamingAppData";
            ASSERT_TRUE(platform::sim::add_fault(fault));
        }
        const auto path = active_manual_diagnostics_session_path();
        // One refresh is expected in each case, also when no path can be given.
        EXPECT_EQ(session->refreshes, 1);
        if (c.expect_path) {
            ASSERT_TRUE(path);
            EXPECT_EQ(*path, roaming);
        } else {
            EXPECT_FALSE(path);
        }
    }
}

// The three blocks share one fixture, so the first two undo their setting before the next begins.
TEST_F(Launcher, FailuresBeforeAndAroundTheLaunch) {
    {
        mutex_free_ = false;
        auto outcome = launch();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "timed out acquiring runtime host launch mutex after 60000 ms");
        mutex_free_ = true;
    }
    {
        // The elevated GUI of the fixture's default takes the direct way, hence "runtime host"
        // here and not "elevated runtime host" as for the declined prompt.
        start_error_ = fail("No such file or directory (os error 2)", 2);
        auto outcome = launch();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "failed to launch runtime host: No such file or directory (os error 2)");
        start_error_.reset();
    }
    {
        elevated_ = false;
        ops_.start_elevated = [](const HostStartRequest&) -> Result<std::unique_ptr<LaunchedHost>> {
            // A successful result that holds a null host: the launcher has to check the pointer
            // before it polls for an exit.
            return std::unique_ptr<LaunchedHost>();
        };
        auto outcome = launch();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), "elevated runtime host did not return a process handle");
    }
    // The last two failures came after the mutex was taken, so this shows it is released on those
    // paths as well.
    EXPECT_FALSE(mutex_held_);
}

}  // namespace
}  // namespace pyrrox::runtime_host
