// The network phase's wait for an elevated recovery child of an earlier
// process, over copies of the built client: each is held in its first
// simulated call by a delay until the test lets it go, so it runs with its
// arguments for as long as the test needs; the wait's clock is the test's.
#include "services/cache_clear/startup/recovery_child_wait.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_security.h"
#include "platform/sim/faults.h"
#include "support/background_process.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_startup {
namespace {

using namespace std::chrono_literals;
namespace sim = platform::sim;

constexpr const char* kOperation = "--cache-clear-operation=5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";

// The built client started with `arguments`, held in its first simulated call
// (it looks up a known folder before anything else) until the faults are cleared.
struct HeldClient {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::TempDir dir;
    std::unique_ptr<pyrrox::testing::BackgroundProcess> process;

    explicit HeldClient(const std::vector<std::string>& arguments) {
        sim::FaultSpec hold;
        hold.call = "SHGetKnownFolderPath";
        hold.kind = sim::FaultKind::Delay;
        hold.ms = 600'000;
        hold.nth(1);
        EXPECT_TRUE(sim::add_fault(hold));
        process = std::make_unique<pyrrox::testing::BackgroundProcess>(pyrrox::testing::pyrrox_executable(), arguments,
                                                               machine.environment(), dir.path().string(), "", "");
        // Until the client has reached its hold, it may not show its arguments yet.
        for (int look = 0; look < 3000 && !held(); ++look) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(held());
    }
    bool held() {
        auto table = sim::list_faults();
        return table && !table->empty() && (*table)[0].value("seen", 0) == 1;
    }
    void release() {
        EXPECT_TRUE(sim::clear_faults());
        process->wait();
    }
    // A client the wait did not let go never leaves its hold: released, the
    // last case's copy would start as a GUI (and relaunch itself elevated).
    ~HeldClient() {
        if (process->running()) {
            process->signal(SIGKILL);
            process->wait();
        }
    }
};

Result<void> wait_with(pyrrox::testing::FakeTime& time, std::chrono::seconds budget) {
    RecoveryChildWait wait;
    wait.own_executable = [] { return Result<std::string>(platform::windows_path_text(pyrrox::testing::pyrrox_executable())); };
    wait.clock = &time;
    wait.sleeper = &time;
    return wait_for_previous_recovery_children(time.steady_now() + budget, wait);
}

TEST(RecoveryChildWait, OnlyARecoveryChildOfACacheClearIsWaitedForUntilItEnds) {
    struct Case {
        std::vector<std::string> arguments;
        bool waited;
    };
    const Case cases[] = {
        {{"--network-recovery=clear", kOperation, "--cache-clear-revision=3"}, true},
        {{kOperation, "--network-recovery"}, true},
        {{"--network-recovery"}, false},
        {{"--network-recovery=clear"}, false},
        {{"--network-recovery=repair", kOperation}, false},
        {{"--network-recovery-parent=1:2", kOperation}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        HeldClient client(c.arguments);
        pyrrox::testing::FakeTime time;
        // Three polls with the child still held, then it is let go and ends.
        time.on_sleep = [&](std::chrono::nanoseconds) {
            if (time.sleeps().size() == 3) client.release();
        };
        auto waited = wait_with(time, 120s);
        EXPECT_TRUE(waited) << waited.error();
        EXPECT_EQ(time.sleeps().size(), c.waited ? 3u : 0u);
        for (auto slept : time.sleeps()) EXPECT_EQ(slept, 250ms);
    }
}

TEST(RecoveryChildWait, AChildThatNeverEndsIsWaitedForOnlyUntilTheDeadline) {
    HeldClient client({"--network-recovery=clear", kOperation});
    pyrrox::testing::FakeTime time;
    EXPECT_EQ(wait_with(time, 1s).error(), "cache_clear_previous_worker_timeout");
    EXPECT_EQ(time.sleeps().size(), 4u);
    EXPECT_TRUE(client.process->running());
}

// Copies of the client that end while the wait reads them (a relaunch's old
// copy, a cache clear's restart): ended just before one of the reads, not yet
// collected, so that read finds no image or command line any more. A copy that
// has gone is passed over, whichever read it ended before; the wait neither
// fails nor waits for it.
TEST(RecoveryChildWait, ACopyThatEndsWhileItIsReadIsPassedOver) {
    for (const char* call : {"GetProcessTimes", "QueryFullProcessImageNameW", "NtQueryInformationProcess"}) {
        SCOPED_TRACE(call);
        HeldClient client({"--network-recovery=clear", kOperation});
        const auto pid = static_cast<std::uint32_t>(client.process->pid());
        sim::FaultSpec ending;
        ending.call = call;
        ending.kind = sim::FaultKind::ChangeBefore;
        ending.key = std::to_string(pid);
        ASSERT_TRUE(sim::add_change_hook(ending.nth(1), [pid] { pyrrox::testing::end_uncollected(pid); }));
        pyrrox::testing::FakeTime time;
        auto waited = wait_with(time, 120s);
        EXPECT_TRUE(waited) << waited.error();
        EXPECT_TRUE(time.sleeps().empty());
        EXPECT_FALSE(client.process->running());
        ASSERT_TRUE(sim::clear_faults());
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_startup
