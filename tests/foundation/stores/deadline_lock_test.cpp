/*
 * Tests waiting for a lock file with a deadline, using one FakeTime as both time arguments, so
 * ten-second waits take no real time. The contention is real: Holder starts a second process that
 * keeps the lock until its finish() is called. The tests compare the recorded sleeps and the
 * elapsed fake time with the poll step and the deadline, then check the failure kind and text.
 */
#include "foundation/deadline_lock.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox {
namespace {

using namespace std::chrono_literals;
using testing::FakeTime;
using testing::PipedProcess;

// A second process that holds the lock file until told to let go.
struct Holder {
    explicit Holder(const platform::Path& lock_path)
        : process(testing::helper_executable("lock_holder"), {lock_path.string()}) {
        // Blocks until the child says it has the lock. Without this, the test could reach the file
        // first and take the lock uncontended.
        EXPECT_EQ(process.read_line(), "held");
    }
    PipedProcess process;
};

// An empty list of sleeps also gives true, so callers check the number of sleeps as well.
bool all_sleeps_are(const FakeTime& time, std::chrono::nanoseconds each) {
    for (auto sleep : time.sleeps()) {
        if (sleep != each) return false;
    }
    return true;
}

TEST(DeadlineLock, FreeLockIsTakenAtOnceAndCreatesItsFile) {
    testing::TempDir dir;
    FakeTime time;
    const auto path = dir.path() / ".runtime-state.lock";
    auto lock = lock_file_until(path, 10ms, 10s, time, time);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_TRUE(lock->is_held());
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_TRUE(time.sleeps().empty());
    // Held by us now: another open handle cannot take it.
    EXPECT_FALSE(platform::try_lock_file(path).value().has_value());
}

TEST(DeadlineLock, HolderInAnotherProcessReleasingInTime) {
    testing::TempDir dir;
    const auto path = dir.path() / "store.lock";
    Holder holder(path);
    FakeTime time;
    bool released = false;
    // Runs on each fake sleep and ends the holder once 3 s have passed. The flag keeps finish() to
    // one call. With 10 ms steps that is the 300th sleep, and the attempt right after it succeeds.
    time.on_sleep = [&](std::chrono::nanoseconds) {
        if (time.elapsed() >= 3s && !released) {
            released = true;
            EXPECT_EQ(holder.process.finish(), 0);
        }
    };
    auto lock = lock_file_until(path, 10ms, 10s, time, time);
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(time.elapsed(), 3s) << "taken at the first attempt after the holder let go";
    EXPECT_EQ(time.sleeps().size(), 300u);
    EXPECT_TRUE(all_sleeps_are(time, 10ms));
}

TEST(DeadlineLock, HolderThatNeverReleasesTimesOutNamingTheLockAndTheWait) {
    testing::TempDir dir;
    const auto path = dir.path() / "store.lock";
    Holder holder(path);
    FakeTime time;
    auto lock = wait_for_lock_file(path, 10ms, 10s, time, time);
    ASSERT_FALSE(lock);
    const LockWaitFailure& failure = lock.failure();
    EXPECT_EQ(failure.kind, LockWaitFailure::Kind::TimedOut);
    EXPECT_NE(failure.system.os_code, 0);
    EXPECT_EQ(failure.error.message,
              "lock file " + path.string() + " still held after waiting 10000 ms: " + failure.system.message);
    // Attempts at 0, 10, ..., 10000 ms: the last one fails at the deadline.
    EXPECT_EQ(time.elapsed(), 10s);
    EXPECT_EQ(time.sleeps().size(), 1000u);
    EXPECT_TRUE(all_sleeps_are(time, 10ms));

    // The same clock already stands at 10 s, so this wait times out after 1000 ms only if its
    // deadline counts from its own start.
    auto text = lock_file_until(path, 250ms, 1s, time, time);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "lock file " + path.string() + " still held after waiting 1000 ms: " +
                                failure.system.message);

    EXPECT_EQ(holder.process.finish(), 0);
    // A wait of 0 ms still makes one attempt, which is enough for a free lock.
    EXPECT_TRUE(lock_file_until(path, 10ms, 0ms, time, time)) << "the timed-out waits kept no handle locked";
}

TEST(DeadlineLock, UnopenableLockFileFailsAtOnce) {
    testing::TempDir dir;
    FakeTime time;
    // The parent folder is never created, so opening the file fails. That is not contention, hence
    // no retry and no sleep.
    const auto path = dir.path() / "missing-folder" / "store.lock";
    auto lock = wait_for_lock_file(path, 10ms, 10s, time, time);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.failure().kind, LockWaitFailure::Kind::Open);
    EXPECT_EQ(lock.failure().error.message, "open lock file failed (" + path.string() + "): " +
                                                 lock.failure().system.message);
    EXPECT_TRUE(time.sleeps().empty());
}

}  // namespace
}  // namespace pyrrox
