// The recovery coordinator: re-entrant per thread, exclusive across threads and
// holders of the lock file, bounded by the thread's deadline and by 30 s for
// the file, and broken for good after a holder failed.
#include "services/state/startup_recovery/coordinator_lock.h"

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_time.h"
#include "platform/win32_error.h"
#include "support/processes.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"

namespace pyrrox::startup_recovery {
namespace {

using namespace std::chrono_literals;

platform::Path active_lock_path() { return startup_recovery_ledger_path().value().parent_path() / "startup-recovery-active.lock"; }

TEST(CoordinatorLock, NestedTakeIsFreeEvenPastTheDeadline) {
    testing::TempMachine machine;
    testing::FakeTime time;
    auto outer = acquire_startup_recovery_active_lock(time, time);
    ASSERT_TRUE(outer.ok()) << outer.error();
    EXPECT_FALSE(outer->is_nested());
    {
        ResourceLockDeadlineScope scope(time.steady_now() - 1s);
        auto inner = acquire_startup_recovery_active_lock(time, time);
        ASSERT_TRUE(inner.ok()) << inner.error();
        EXPECT_TRUE(inner->is_nested());
    }
    // The file is held by this process's lock, not by the inner guard's end.
    auto probe = platform::try_lock_file(active_lock_path());
    ASSERT_TRUE(probe.ok());
    EXPECT_FALSE(probe->has_value());
}

TEST(CoordinatorLock, SecondThreadWaitsForTheFirstThenTakesMutexAndFile) {
    testing::TempMachine machine;
    std::atomic<bool> first_released{false};
    std::atomic<bool> second_took{false};
    auto first = acquire_startup_recovery_active_lock();
    ASSERT_TRUE(first.ok()) << first.error();
    std::thread second([&] {
        auto guard = acquire_startup_recovery_active_lock();
        ASSERT_TRUE(guard.ok()) << guard.error();
        EXPECT_FALSE(guard->is_nested());
        EXPECT_TRUE(first_released.load());
        second_took = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_took.load());
    first_released = true;
    { auto released = std::move(first).value(); }
    second.join();
    EXPECT_TRUE(second_took.load());
}

TEST(CoordinatorLock, DeadlineEndsTheWaitForTheMutex) {
    testing::TempMachine machine;
    auto holder = acquire_startup_recovery_active_lock();
    ASSERT_TRUE(holder.ok());
    testing::FakeTime time;
    std::thread waiter([&] {
        ResourceLockDeadlineScope scope(time.steady_now() + 50ms);
        auto start = time.steady_now();
        auto guard = acquire_startup_recovery_active_lock(time, time);
        ASSERT_FALSE(guard.ok());
        EXPECT_EQ(guard.error(), "cache_clear_resource_lock_timeout");
        EXPECT_EQ(time.steady_now() - start, 50ms);
        for (auto sleep : time.sleeps()) EXPECT_LE(sleep, 10ms);
        // The failure left nothing behind: the next take goes the full way (and waits again).
        auto again = acquire_startup_recovery_active_lock(time, time);
        EXPECT_EQ(again.ok() ? "" : again.error(), "cache_clear_resource_lock_timeout");
    });
    waiter.join();
}

TEST(CoordinatorLock, ScopesKeepTheEarlierDeadlineAndRestoreThePrevious) {
    auto now = std::chrono::steady_clock::now();
    EXPECT_FALSE(resource_lock_deadline().has_value());
    {
        ResourceLockDeadlineScope outer(now + 5s);
        {
            ResourceLockDeadlineScope later(now + 9s);
            EXPECT_EQ(resource_lock_deadline(), now + 5s);
            ResourceLockDeadlineScope earlier(now + 1s);
            EXPECT_EQ(resource_lock_deadline(), now + 1s);
        }
        EXPECT_EQ(resource_lock_deadline(), now + 5s);
    }
    EXPECT_FALSE(resource_lock_deadline().has_value());
}

TEST(CoordinatorLock, AFileHeldElsewhereFailsAfterThirtySecondsAndFreesTheMutex) {
    testing::TempMachine machine;
    // An open of its own: the same lock another process would hold.
    auto other = platform::lock_file_blocking(active_lock_path());
    ASSERT_TRUE(other.ok());
    testing::FakeTime time;
    auto start = time.steady_now();
    auto guard = acquire_startup_recovery_active_lock(time, time);
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(),
              "startup recovery lock timeout: The process cannot access the file because another process has locked a "
              "portion of the file. (os error 33)");
    EXPECT_EQ(time.steady_now() - start, 30s);

    other = platform::FileLock();
    auto after = acquire_startup_recovery_active_lock(time, time);
    EXPECT_TRUE(after.ok()) << after.error();
}

TEST(CoordinatorLock, ALockFileThatCannotBeOpenedIsNamedEvenPastTheDeadline) {
    testing::TempMachine machine;
    testing::FakeTime time;
    testing::inject_fault(testing::fault("CreateFileW", platform::sim::FaultKind::Fail, 5, active_lock_path().string()));
    ResourceLockDeadlineScope passed(time.steady_now() - 1s);
    auto lock = lock_startup_recovery(active_lock_path(), time, time);
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.error(), "open startup recovery lock failed: " + platform::win32_error(5).message);
}

// A failed attempt of any kind is tried again on the one open file, every
// 10 ms, until it succeeds or 30 s have passed; the limit names the last one.
TEST(CoordinatorLock, AnyFailedAttemptIsTriedAgainUntilTheLimit) {
    struct Case {
        const char* what;
        std::optional<std::uint64_t> failing;  // attempts that fail; all when none
        std::chrono::nanoseconds waited;
        std::string error;  // empty: the lock is taken
    };
    const Case cases[] = {
        {"three refused attempts", 3, 30ms, ""},
        {"every attempt refused", std::nullopt, 30s,
         "startup recovery lock timeout: " + platform::win32_error(5).message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempMachine machine;
        testing::FakeTime time;
        auto refused = testing::fault("LockFile", platform::sim::FaultKind::Fail, 5, active_lock_path().string());
        if (c.failing) refused.next(*c.failing);
        testing::inject_fault(refused);
        // Every attempt passes the fault table, a file of the machine: refused
        // for good, the clock leaps over the 30 s after two tries instead of
        // making 3,000.
        if (!c.failing) {
            time.on_sleep = [&time](std::chrono::nanoseconds) {
                if (time.sleeps().size() == 2) time.advance(30s - 20ms);
            };
        }
        const auto start = time.steady_now();
        auto lock = lock_startup_recovery(active_lock_path(), time, time);
        EXPECT_EQ(time.steady_now() - start, c.waited);
        if (c.error.empty()) {
            ASSERT_TRUE(lock.ok()) << lock.error();
            EXPECT_TRUE(lock->is_held());
        } else {
            ASSERT_FALSE(lock.ok());
            EXPECT_EQ(lock.error(), c.error);
        }
        for (auto sleep : time.sleeps()) EXPECT_EQ(sleep, 10ms);
    }
}

TEST(CoordinatorLock, TheLockFileIsNeitherReadNorTruncated) {
    testing::TempMachine machine;
    { std::ofstream(active_lock_path()) << "left by an older build"; }
    {
        auto guard = acquire_startup_recovery_active_lock();
        ASSERT_TRUE(guard.ok()) << guard.error();
    }
    std::ifstream in(active_lock_path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "left by an older build");
    EXPECT_TRUE(std::filesystem::exists(active_lock_path()));
}

TEST(CoordinatorLock, UnavailableFolderIsNamed) {
    testing::TempMachine machine;
    auto roaming = machine.roaming_app_data();
    std::ofstream(roaming / "pyrrox-desktop") << "a file where the folder belongs";
    auto guard = acquire_startup_recovery_active_lock();
    ASSERT_FALSE(guard.ok());
    EXPECT_TRUE(guard.error().starts_with("recovery coordinator path: ")) << guard.error();
    std::filesystem::remove(roaming / "pyrrox-desktop");
    EXPECT_TRUE(acquire_startup_recovery_active_lock().ok());
}

// The broken state lasts for the process, so it runs in a child of its own.
TEST(CoordinatorLockDeathTest, AHolderThatFailedBreaksItForGood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::TempMachine machine;
            try {
                auto guard = acquire_startup_recovery_active_lock();
                if (!guard.ok()) std::_Exit(2);
                throw std::runtime_error("holder failed");
            } catch (const std::runtime_error&) {
            }
            auto later = acquire_startup_recovery_active_lock();
            bool broken = !later.ok() && later.error() == "failed to lock startup recovery coordinator";
            std::_Exit(broken ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pyrrox::startup_recovery
