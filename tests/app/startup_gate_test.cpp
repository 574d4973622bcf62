// The startup coordinator with doubles of its network phase, continuation and
// wait window. Each test runs in its own process: the status, the retry slot
// and the purge flag start fresh.
#include "app/startup/startup_gate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/panic.h"
#include "foundation/thread.h"
#include "commands/shell/shell_event_sink.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::app::startup {
namespace {

using namespace std::chrono_literals;

// The coordinator may call this from its own thread while the test thread reads it, so the
// counters are atomic and the texts sit behind a mutex.
class RecordingWaitWindow final : public StartupWaitWindow {
public:
    Result<void> set_text(std::string_view text) override {
        std::lock_guard lock(mutex_);
        texts_.emplace_back(text);
        return success();
    }
    void show_now() override { ++shown; }
    void close_for_ready() override { ++closed; }
    std::vector<std::string> texts() {
        // The list is copied under the lock, so a caller compares a stable snapshot while later
        // texts may still arrive.
        std::lock_guard lock(mutex_);
        return texts_;
    }
    std::atomic<int> shown{0};
    std::atomic<int> closed{0};

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// A network phase that ends its run with `allowed`.
std::function<void(std::uint64_t)> gate_phase_allowing(bool allowed) {
    // The flag is captured by value because the returned function outlives this call. The run
    // number is passed on as received, so the end is reported for exactly the run that started the
    // phase.
    return [allowed](std::uint64_t run) { local_startup::finish_startup_network_phase_of_run(run, allowed); };
}

// A continuation that waits for the network phase, notes the phase it saw
// then, and succeeds with the startup view acknowledged.
struct GateContinuation {
    // The atomic makes the struct non-copyable, so tests hand it over with std::ref and read the
    // counts from the very object that ran.
    std::atomic<int> runs{0};
    // Has no lock of its own: tests read it only after run_startup_gate has returned or its thread
    // is joined.
    std::vector<std::string> seen;
    Result<void> operator()(std::optional<CachePurgeWork>&) {
        ++runs;
        while (!local_startup::snapshot_local_startup_status().network_finished) std::this_thread::sleep_for(1ms);
        // The phase must be noted before the profile is marked ready and the continuation returns,
        // because the run moves on to its end phase after that.
        seen.push_back(local_startup::snapshot_local_startup_status().phase);
        local_startup::set_startup_profile_ready(true);
        return success();
    }
};

// Holds everything the parts point into. The parts keep the window's address and a lambda over
// `this`, so the fixture must stay in place and outlive the coordinator that uses it.
struct GateFixture {
    RecordingWaitWindow window;
    // Shared by the parts and the process-wide status: a retry requested through the status
    // reaches the coordinator here, and a test can close the same channel to end it.
    std::shared_ptr<local_startup::StartupRetryChannel> retry = std::make_shared<local_startup::StartupRetryChannel>();
    StartupGateParts parts;
    bool main_window = false;

    GateFixture() {
        parts.wait_window = &window;
        // Reads the member when called, so a test may still set `main_window` after construction,
        // as long as it does so before the coordinator starts.
        parts.main_window_exists = [this] { return main_window; };
        parts.purge_disabled = [] { return false; };
        parts.retry = retry;
        local_startup::engage_local_startup_gate();
        local_startup::set_local_startup_retry_sender(retry);
    }
};

// Waits (really, briefly) until the status says `phase` with no worker active.
bool gate_settles_at(std::string_view phase) {
    // 5000 passes with a sleep of at least 1 ms each give the run about five seconds or more
    // before the helper gives up.
    for (int i = 0; i < 5000; ++i) {
        // One snapshot per pass, so the phase and the worker flag are judged together. The phase
        // alone is not enough, as the worker may still be marked active.
        const auto status = local_startup::snapshot_local_startup_status();
        if (status.phase == phase && !status.worker_active) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(StartupGate, AllGoodEndsReadyThroughRecoveringAndClosesTheWaitWindow) {
    testing::StartupReportMachine quiet_machine;
    GateFixture f;
    GateContinuation continuation;
    f.parts.network_phase = gate_phase_allowing(true);
    f.parts.continuation = std::ref(continuation);
    // Runs on the test's own thread, because a run that ends ready returns. Tests that end limited
    // need a separate thread, since the coordinator then stays waiting on the retry channel.
    run_startup_gate(f.parts);
    // The single entry also shows that the continuation ran exactly once.
    EXPECT_EQ(continuation.seen, std::vector<std::string>{"recovering"});
    const auto status = local_startup::snapshot_local_startup_status();
    EXPECT_EQ(status.phase, "ready");
    EXPECT_FALSE(status.can_retry);
    EXPECT_TRUE(local_startup::check_local_startup_ready());
    EXPECT_EQ(f.window.closed.load(), 1);
    EXPECT_EQ(f.window.shown.load(), 0);
    EXPECT_EQ(f.window.texts(), std::vector<std::string>{std::string(kLocalStartupWaitText)});
}

TEST(StartupGate, NetworkNotAllowedEndsLimitedAndARetryStartsOneNewRun) {
    testing::StartupReportMachine quiet_machine;
    GateFixture f;
    GateContinuation continuation;
    std::atomic<bool> allow{false};
    // The retried run holds its network phase until the test has asked again,
    // so the second request lands while that run is under way, however fast
    // the machine ends it.
    std::binary_semaphore asked_again{0};
    std::atomic<bool> held{false};
    f.parts.network_phase = [&](std::uint64_t run) {
        // In the first run `allow` is false, so the test short-circuits and `held` stays false.
        // The retried run sees `allow` true, flips `held` and blocks on the semaphore. Any further
        // run would find `held` already true and pass straight through.
        if (allow && !held.exchange(true)) asked_again.acquire();
        local_startup::finish_startup_network_phase_of_run(run, allow);
    };
    f.parts.continuation = std::ref(continuation);
    // Declared after all that its lambda refers to, so its destructor joins the thread before
    // those objects are destroyed.
    std::jthread coordinator([&] { run_startup_gate(f.parts); });
    ASSERT_TRUE(gate_settles_at("limited"));
    auto status = local_startup::snapshot_local_startup_status();
    EXPECT_TRUE(status.can_retry);
    EXPECT_EQ(local_startup::check_local_startup_ready().error(), "local_startup_not_ready");
    EXPECT_EQ(f.window.closed.load(), 0);

    // Must be set before the retry is requested, because the new run's network phase reads it as
    // soon as it starts.
    allow = true;
    status = local_startup::request_local_startup_retry();
    EXPECT_EQ(status.phase, "preparing");
    // A second request at once, and requests during the run, change nothing.
    EXPECT_TRUE(local_startup::request_local_startup_retry().worker_active);
    // Lets the held phase finish. The continuation spins until the network phase is finished, so
    // joining without this release would wait on a run that is still being held.
    asked_again.release();
    coordinator.join();
    // One limited run plus one retry makes two; a third would mean the second request had been
    // queued instead of dropped.
    EXPECT_EQ(continuation.runs.load(), 2);
    EXPECT_EQ(continuation.seen, (std::vector<std::string>{"recovering", "recovering"}));
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "ready");
    EXPECT_EQ(f.window.closed.load(), 1);
}

TEST(StartupGate, AClosedRetryChannelEndsTheCoordinator) {
    testing::StartupReportMachine quiet_machine;
    GateFixture f;
    GateContinuation continuation;
    f.parts.network_phase = gate_phase_allowing(false);
    f.parts.continuation = std::ref(continuation);
    std::jthread coordinator([&] { run_startup_gate(f.parts); });
    ASSERT_TRUE(gate_settles_at("limited"));
    f.retry->close();
    // That the join returns is itself the check that closing ends the coordinator. The run count
    // is read afterwards, and its value of 1 shows that closing is not taken for a retry.
    coordinator.join();
    EXPECT_EQ(continuation.runs.load(), 1);
}

TEST(StartupGate, AFailedContinuationShowsTheOfflineTextOnlyWithoutAMainWindow) {
    testing::StartupReportMachine quiet_machine;
    for (bool main_window : {false, true}) {
        GateFixture f;
        f.main_window = main_window;
        local_startup::reset_local_startup_status();  // not the previous round's "limited"
        // The network is allowed in both rounds, so ending limited can only come from the
        // continuation's failure.
        f.parts.network_phase = gate_phase_allowing(true);
        f.parts.continuation = [](std::optional<CachePurgeWork>&) -> Result<void> {
            return fail("cache_clear_startup_timeout");
        };
        std::jthread coordinator([&] { run_startup_gate(f.parts); });
        ASSERT_TRUE(gate_settles_at("limited"));
        EXPECT_EQ(local_startup::read_startup_gate_notice().error(), "cache_clear_startup_timeout");
        const auto events = local_startup::snapshot_local_startup_status().events;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().stage, "profile");
        EXPECT_EQ(events.back().code, "cache_clear_startup_timeout");
        if (main_window) {
            EXPECT_EQ(f.window.shown.load(), 0);
            EXPECT_EQ(f.window.texts(), std::vector<std::string>{std::string(kLocalStartupWaitText)});
        } else {
            // The ordinary wait text is set first and the offline text second; the window is
            // brought up once.
            EXPECT_EQ(f.window.shown.load(), 1);
            EXPECT_EQ(f.window.texts(), (std::vector<std::string>{std::string(kLocalStartupWaitText),
                                                                  std::string(kOfflineRecoveryWaitText)}));
        }
        f.retry->close();
        coordinator.join();
    }
}

TEST(StartupGate, APanicOfTheContinuationIsItsFailure) {
    testing::StartupReportMachine quiet_machine;
    std::vector<std::string> panics;
    // The hook receives the exception's message, while the status and the notice carry a fixed
    // code instead. The list is unguarded and is read only after the join.
    panic::set_hook([&](const panic::PanicInfo& info) { panics.push_back(info.message.value_or("")); });
    GateFixture f;
    f.parts.network_phase = gate_phase_allowing(true);
    f.parts.continuation = [](std::optional<CachePurgeWork>&) -> Result<void> {
        throw std::runtime_error("profile folder vanished");
    };
    std::jthread coordinator([&] { run_startup_gate(f.parts); });
    ASSERT_TRUE(gate_settles_at("limited"));
    EXPECT_EQ(local_startup::snapshot_local_startup_status().events.back().code, "cache_clear_startup_worker_panicked");
    EXPECT_EQ(local_startup::read_startup_gate_notice().error(), "cache_clear_startup_worker_panicked");
    f.retry->close();
    coordinator.join();
    EXPECT_EQ(panics, std::vector<std::string>{"profile folder vanished"});
}

TEST(StartupGate, ANetworkPhaseThatCannotStartOrPanicsLeavesTheRunLimited) {
    testing::StartupReportMachine quiet_machine;
    {
        GateFixture f;
        GateContinuation continuation;
        f.parts.network_phase = gate_phase_allowing(true);
        f.parts.continuation = std::ref(continuation);
        // Refuses only the thread whose name contains "offline-recovery"; others really start, so
        // the continuation still runs. It waits for the network phase to finish, so settling at
        // all shows that the coordinator ended the phase itself.
        f.parts.start_thread = [](std::string name, std::function<void()> body) -> Result<void> {
            if (name.find("offline-recovery") != std::string::npos) return fail("no thread");
            return start_detached_thread(std::move(name), std::move(body));
        };
        std::jthread coordinator([&] { run_startup_gate(f.parts); });
        ASSERT_TRUE(gate_settles_at("limited"));
        const auto status = local_startup::snapshot_local_startup_status();
        EXPECT_FALSE(status.network_requests_allowed);
        EXPECT_TRUE(std::any_of(status.events.begin(), status.events.end(), [](const auto& e) {
            return e.stage == "network" && e.code == "startup_worker_unavailable" && e.elapsed_ms == 0;
        }));
        // The thread's destructor joins at the end of this block, and a limited coordinator
        // returns only once the channel is closed.
        f.retry->close();
    }
    panic::set_hook([](const panic::PanicInfo&) {});
    local_startup::reset_local_startup_status();  // not the first half's "limited"
    RecordingWaitWindow window;
    StartupGateParts parts;
    parts.wait_window = &window;
    parts.main_window_exists = [] { return true; };
    parts.network_phase = [](std::uint64_t) { throw std::runtime_error("recovery crashed"); };
    // The phase never ends its run: only the coordinator can, after the continuation.
    parts.continuation = [](std::optional<CachePurgeWork>&) -> Result<void> {
        // Unlike GateContinuation, this one must not wait for the network phase: here the phase is
        // ended only after the continuation returns, so each would wait for the other.
        local_startup::set_startup_profile_ready(true);
        return success();
    };
    auto retry = std::make_shared<local_startup::StartupRetryChannel>();
    parts.retry = retry;
    std::jthread coordinator([&] { run_startup_gate(parts); });
    ASSERT_TRUE(gate_settles_at("limited"));
    EXPECT_TRUE(local_startup::snapshot_local_startup_status().network_finished);
    EXPECT_FALSE(local_startup::snapshot_local_startup_status().network_requests_allowed);
    retry->close();
}

TEST(StartupGate, AHungNetworkPhaseIsWaitedForAtMost180SecondsAndItsLateEndIsIgnored) {
    testing::StartupReportMachine quiet_machine;
    GateFixture f;
    testing::FakeTime time;
    f.parts.clock = &time;
    // The same object is clock and sleeper, so the coordinator's sleeps move its own clock and the
    // 180 seconds pass without real waiting.
    f.parts.sleeper = &time;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Starts as true so that the later false can only come from the call's own result.
    std::atomic<bool> late_end_applied{true};
    std::atomic<bool> phase_done{false};
    f.parts.network_phase = [&](std::uint64_t run) {
        std::unique_lock lock(mutex);
        // The predicate covers a release that comes before the wait begins, as well as spurious
        // wake-ups.
        released.wait(lock, [&] { return release; });
        late_end_applied = local_startup::finish_startup_network_phase_of_run(run, true);
        // Set last, so once the test sees it, `late_end_applied` already holds its final value.
        phase_done = true;
    };
    f.parts.continuation = [](std::optional<CachePurgeWork>&) -> Result<void> {
        local_startup::set_startup_profile_ready(true);
        return success();
    };
    std::jthread coordinator([&] { run_startup_gate(f.parts); });
    ASSERT_TRUE(gate_settles_at("limited"));
    auto status = local_startup::snapshot_local_startup_status();
    EXPECT_TRUE(status.can_retry);
    EXPECT_FALSE(status.network_requests_allowed);
    const auto timeout = std::find_if(status.events.begin(), status.events.end(), [](const auto& e) {
        return e.code == "startup_network_phase_timeout";
    });
    ASSERT_NE(timeout, status.events.end());
    EXPECT_EQ(timeout->stage, "network");
    EXPECT_EQ(timeout->elapsed_ms, 180'000u);

    {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    }
    while (!phase_done) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(late_end_applied);
    status = local_startup::snapshot_local_startup_status();
    EXPECT_EQ(status.phase, "limited");
    EXPECT_FALSE(status.network_requests_allowed);
    f.retry->close();
}

TEST(StartupGate, ThePurgeStartsOnceAndOnlyWhenNotDisabled) {
    testing::StartupReportMachine quiet_machine;
    std::atomic<int> purges{0};
    auto purging = [&](std::optional<CachePurgeWork>& purge) -> Result<void> {
        local_startup::set_startup_profile_ready(true);
        // Filling the optional hands the work to the coordinator, which decides whether to start
        // it. The counter is atomic because the work runs on a detached thread.
        purge = [&] { ++purges; };
        return success();
    };
    std::vector<std::string> started;
    std::mutex started_mutex;
    auto noting = [&](std::string name, std::function<void()> body) -> Result<void> {
        {
            std::lock_guard lock(started_mutex);
            // The name is noted before it is moved into the thread start below.
            started.push_back(name);
        }
        return start_detached_thread(std::move(name), std::move(body));
    };
    // Round one offers the purge but it is disabled, round two starts it, and round three finds it
    // already started in this process. The disabled round must not use up the single start.
    for (bool disabled : {true, false, false}) {
        GateFixture f;
        f.parts.network_phase = gate_phase_allowing(true);
        f.parts.continuation = purging;
        f.parts.start_thread = noting;
        f.parts.purge_disabled = [disabled] { return disabled; };
        run_startup_gate(f.parts);
    }
    for (int i = 0; i < 5000 && purges == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(purges.load(), 1);
    std::lock_guard lock(started_mutex);
    // Names are noted before their threads start, so this count also catches a second purge that
    // has not yet had time to raise `purges`.
    EXPECT_EQ(std::count(started.begin(), started.end(), "cache-purge"), 1);
}

TEST(StartupGate, TheEnvironmentVariableDisablesThePurgeEvenWhenEmpty) {
    testing::StartupReportMachine quiet_machine;
    ::unsetenv("PYRROX_DISABLE_CACHE_PURGE");
    EXPECT_FALSE(cache_purge_disabled_by_environment());
    ::setenv("PYRROX_DISABLE_CACHE_PURGE", "", 1);
    EXPECT_TRUE(cache_purge_disabled_by_environment());
    ::setenv("PYRROX_DISABLE_CACHE_PURGE", "0", 1);
    // Presence alone decides: even "0" disables the purge.
    EXPECT_TRUE(cache_purge_disabled_by_environment());
    ::unsetenv("PYRROX_DISABLE_CACHE_PURGE");
}

TEST(StartupGate, RecoveryEventsReachTheShell) {
    testing::StartupReportMachine quiet_machine;
    testing::FakeDesktopShell shell;
    commands::ShellEventSink sink(shell);
    ASSERT_TRUE(sink.emit("startup-recovery-updated", R"({"status":"clean"})"));
    // The sink must pass on the event name and the JSON payload unchanged, and exactly once.
    EXPECT_EQ(shell.emitted(), (std::vector<std::pair<std::string, std::string>>{
                                   {"startup-recovery-updated", R"({"status":"clean"})"}}));
}

}  // namespace
}  // namespace pyrrox::app::startup
