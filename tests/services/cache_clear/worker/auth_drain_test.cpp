// The auth drain on the GUI's session state: one drain at a time, new session
// I/O refused while it holds, a wait for the I/O under way that ends the
// drain when the deadline passes or the state breaks, and a guard whose drop
// ends it unless disarmed.
#include "services/cache_clear/worker/auth_drain.h"

#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "services/account/session_store/session_fixture.h"

namespace pyrrox::cache_clear_worker {
namespace {

using namespace std::chrono_literals;
using session_store::SessionState;
using session_store::begin_session_io;
using session_store::testing::fields_of;
using session_store::testing::poison;

struct AuthDrain : ::testing::Test {
    session_store::testing::SessionFixture f;
    SessionState state;
    std::chrono::steady_clock::time_point deadline = f.time.steady_now() + 5s;
};

TEST_F(AuthDrain, OneDrainAtATimeRefusesNewSessionIoUntilItsGuardGoes) {
    {
        auto first = begin_auth_drain(state, deadline, f.time, f.time);
        ASSERT_TRUE(first) << first.error();
        auto second = begin_auth_drain(state, deadline, f.time, f.time);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "cache_clear_auth_busy");
        EXPECT_TRUE(fields_of(state).draining);
        auto io = begin_session_io(state);
        ASSERT_FALSE(io);
        EXPECT_EQ(io.error(), "cache_clear_auth_busy");
    }
    EXPECT_FALSE(fields_of(state).draining);
    EXPECT_TRUE(begin_session_io(state));
}

TEST_F(AuthDrain, WaitsForTheIoUnderWayAndEndsItselfAtTheDeadline) {
    std::optional<session_store::SessionIoGuard> io{begin_session_io(state).value()};
    int sleeps = 0;
    f.time.on_sleep = [&](auto) {
        if (++sleeps == 3) io.reset();
    };
    auto drained = begin_auth_drain(state, deadline, f.time, f.time);
    ASSERT_TRUE(drained) << drained.error();
    EXPECT_EQ(sleeps, 3);
    EXPECT_TRUE(fields_of(state).draining);
    for (auto slept : f.time.sleeps()) EXPECT_EQ(slept, kAuthDrainPoll);
}

TEST_F(AuthDrain, IoStillRunningAtTheDeadlineTimesOutWithTheFlagCleared) {
    auto io = begin_session_io(state).value();
    auto drained = begin_auth_drain(state, deadline, f.time, f.time);
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error(), "cache_clear_auth_drain_timeout");
    EXPECT_FALSE(fields_of(state).draining);
    EXPECT_GE(f.time.steady_now(), deadline);
}

TEST_F(AuthDrain, ABrokenStateFailsBeforeOrDuringTheWait) {
    SessionState broken;
    poison(broken);
    auto before = begin_auth_drain(broken, deadline, f.time, f.time);
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "failed to lock session state");

    auto io = begin_session_io(state).value();
    f.time.on_sleep = [&](auto) { poison(state); };
    auto during = begin_auth_drain(state, deadline, f.time, f.time);
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error(), "failed to lock session state");
}

TEST_F(AuthDrain, ADisarmedGuardLeavesTheDrainInForce) {
    auto armed = begin_auth_drain(state, deadline, f.time, f.time).value();
    end_auth_drain(std::move(armed));
    EXPECT_FALSE(fields_of(state).draining);

    auto kept = begin_auth_drain(state, deadline, f.time, f.time).value();
    kept.disarm();
    end_auth_drain(std::move(kept));
    EXPECT_TRUE(fields_of(state).draining);
    EXPECT_FALSE(begin_session_io(state));
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
