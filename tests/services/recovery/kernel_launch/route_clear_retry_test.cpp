// The route clearing's retries: which outcome wins after how many attempts,
// the pauses on the injected clock, and the coordinator lock held across all
// of it.
#include "services/recovery/kernel_launch/route_clear_retry.h"

#include <thread>

#include <gtest/gtest.h>

#include "services/recovery/kernel_launch/startup_cleanup.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_launch {
namespace {

using namespace std::chrono_literals;
using system_route::RouteClearFailure;
using system_route::RouteClearResult;

// Whether another thread gets the coordinator lock before `deadline` passes.
bool coordinator_taken_elsewhere(std::chrono::milliseconds deadline) {
    bool taken = false;
    // The attempt runs on a thread of its own, so the answer is never about a lock the caller
    // itself holds. The join comes before `taken` is read, which is why a plain bool captured by
    // reference is enough.
    std::thread([&] {
        startup_recovery::ResourceLockDeadlineScope scope(std::chrono::steady_clock::now() + deadline);
        // The result is a temporary: a lock that was won is given back at the end of this
        // statement, so probing does not keep it from the code under test.
        taken = startup_recovery::acquire_startup_recovery_active_lock().ok();
    }).join();
    return taken;
}

// Held: another thread's 20 ms attempt fails. Free: another thread gets it,
// however long a loaded machine keeps that thread waiting for the processor
// (a free lock is taken at once; the bound only keeps a fault from hanging).
bool coordinator_held_elsewhere() { return !coordinator_taken_elsewhere(20ms); }
bool coordinator_free_elsewhere() { return coordinator_taken_elsewhere(10000ms); }

RouteClearResult incomplete(const std::string& target, const std::string& error) {
    RouteClearResult r;
    r.failures.push_back({target, error});
    return r;
}

RouteClearResult complete(std::uint64_t removed) {
    RouteClearResult r;
    r.removed = removed;
    return r;
}

// Takes the result by value and appends, so nested calls list their targets from the innermost
// outwards: x, then y in the table below.
RouteClearResult set_aside(RouteClearResult r, const std::string& target) {
    r.set_aside.push_back({target, "not the system's"});
    return r;
}

TEST(RouteClearRetry, OutcomeAndPausesByAttempt) {
    using Outcome = Result<RouteClearResult>;
    // No failure is listed here, only a remaining target; the third case shows that this alone
    // makes a result incomplete and worth another attempt.
    RouteClearResult remaining_only;
    remaining_only.remaining = {"tun-ipv4-default@if7"};
    struct Case {
        const char* name;
        std::vector<Outcome> attempts;
        Outcome expected;
        std::vector<std::chrono::nanoseconds> pauses;
    };
    // Five attempts have four pauses between them, so the pauses also tell how many attempts were
    // made. In the first case two errors cost 100 ms and 300 ms, the third attempt completes with
    // 3 removed, and the trailing complete(9) would show in `removed` if the loop went on. In the
    // fourth case the failure of the first attempt is dropped once the second completes, but its
    // set-aside x is kept ahead of y.
    const std::vector<Case> cases = {
        {"errors twice, then complete",
         {fail("journal locked"), fail("journal busy"), complete(3), complete(9)},
         complete(3),
         {100ms, 300ms}},
        {"incomplete five times: the last incomplete",
         {incomplete("a", "1"), incomplete("b", "2"), incomplete("c", "3"), incomplete("d", "4"), incomplete("e", "5")},
         incomplete("e", "5"),
         {100ms, 300ms, 700ms, 1500ms}},
        {"an incomplete result outweighs later errors",
         {fail("e1"), remaining_only, fail("e3"), fail("e4"), fail("e5")},
         remaining_only,
         {100ms, 300ms, 700ms, 1500ms}},
        {"what an incomplete attempt set aside stays named",
         {set_aside(incomplete("a", "1"), "x"), set_aside(complete(1), "y"), complete(9)},
         set_aside(set_aside(complete(1), "x"), "y"),
         {100ms}},
        {"errors only: the last error",
         {fail("e1"), fail("e2"), fail("e3"), fail("e4"), fail("e5")},
         fail("e5"),
         {100ms, 300ms, 700ms, 1500ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        testing::FakeTime time;
        std::size_t calls = 0;
        bool locked_throughout = true;
        // Probed inside each pause as well as inside each attempt, so a lock released between
        // attempts is noticed. One miss keeps the flag false for the rest of the case.
        time.on_sleep = [&](auto) { locked_throughout = locked_throughout && coordinator_held_elsewhere(); };
        auto outcome = clear_tun_routes_with_retry(
            [&]() -> Outcome {
                locked_throughout = locked_throughout && coordinator_held_elsewhere();
                // at() throws on an attempt beyond the scripted ones instead of reading past the
                // end.
                return c.attempts.at(calls++);
            },
            time, time);
        EXPECT_TRUE(locked_throughout);
        EXPECT_TRUE(coordinator_free_elsewhere());
        EXPECT_EQ(time.sleeps(), c.pauses);
        // Must stop the test on a mismatch: the branches below read the value or the error of both
        // sides on the strength of `outcome` alone.
        ASSERT_EQ(outcome.ok(), c.expected.ok());
        if (outcome) {
            EXPECT_EQ(outcome->removed, c.expected->removed);
            EXPECT_EQ(outcome->remaining, c.expected->remaining);
            EXPECT_EQ(outcome->failures, c.expected->failures);
            EXPECT_EQ(outcome->set_aside, c.expected->set_aside);
        } else {
            EXPECT_EQ(outcome.error(), c.expected.error());
        }
    }
}

TEST(RouteClearRetry, LockThatCannotBeTakenIsTheOutcome) {
    testing::TempMachine machine;
    std::atomic<bool> release = false;
    std::atomic<bool> held = false;
    std::thread holder([&] {
        auto guard = startup_recovery::acquire_startup_recovery_active_lock();
        held = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    bool attempted = false;
    // Starts as an error of its own, so an outcome that was never assigned cannot pass for the
    // lock's time-out.
    Result<RouteClearResult> outcome = fail("not run");
    {
        // Bounds the wait for the lock to 20 ms of real time; the holder lets go only after this
        // block.
        startup_recovery::ResourceLockDeadlineScope scope(std::chrono::steady_clock::now() + 20ms);
        outcome = clear_tun_routes_with_retry([&]() -> Result<RouteClearResult> {
            attempted = true;
            return complete(0);
        });
    }
    // Released and joined before the first ASSERT: a fatal failure returns from the test, and
    // destroying a thread that is still joinable ends the whole process.
    release = true;
    holder.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), startup_recovery::kResourceLockTimeout);
    EXPECT_FALSE(attempted);
}

// An empty list gives no value in the first function but an empty string in the second. The first
// joins the messages as they are, since they already carry their prefix, and leaves the step out;
// the second builds "label: error" itself.
TEST(CleanupErrorLists, Joins) {
    EXPECT_EQ(join_error_list({}), std::nullopt);
    EXPECT_EQ(join_error_list({{"ports-release: late", StartupCleanupStep::PortsRelease},
                               {"system-proxy-cleanup: locked", StartupCleanupStep::SystemProxyCleanup}}),
              "ports-release: late; system-proxy-cleanup: locked");
    EXPECT_EQ(join_labelled_errors({}), "");
    EXPECT_EQ(join_labelled_errors({{"tun-ipv4-default@if7", "route preserved"}, {"direct-ipv4:x", "gone"}}),
              "tun-ipv4-default@if7: route preserved; direct-ipv4:x: gone");
}

}  // namespace
}  // namespace pyrrox::kernel_launch
