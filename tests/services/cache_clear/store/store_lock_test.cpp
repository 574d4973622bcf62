// The store lock between two threads of this process and between two
// processes: refused after 2 s of the fake clock while the other holds it,
// taken one 10 ms step after the other lets go; nothing sleeps for real.
#include "services/cache_clear/store/store_lock.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "services/cache_clear/store/target_rules.h"
#include "store_fixtures.h"
#include "support/build_paths.h"
#include "support/fake_time.h"
#include "support/held_lock.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeTime;

// How many tries a wait made: the first at once, one after each sleep.
std::size_t attempts(const FakeTime& time) { return time.sleeps().size() + 1; }

bool all_sleeps_are_10ms(const FakeTime& time) {
    for (auto sleep : time.sleeps()) {
        if (sleep != 10ms) return false;
    }
    return true;
}

struct StoreLock : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    CacheClearEnvironment env = testing::test_environment();
};

TEST_F(StoreLock, SecondThreadWaitsTwoSecondsThenTakesItAfterTheRelease) {
    auto holder = std::make_unique<pyrrox::testing::HeldLock>([&] {
        auto lock = open_cache_clear_store_lock(env);
        EXPECT_TRUE(lock) << lock.error();
        return std::make_shared<Result<CacheClearStoreLock>>(std::move(lock));
    });

    FakeTime busy;
    auto refused = open_cache_clear_store_lock(env, busy, busy);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cache_clear_state_busy");
    EXPECT_EQ(attempts(busy), 201u);  // at once, then every 10 ms until the 2 s deadline
    EXPECT_TRUE(all_sleeps_are_10ms(busy));

    FakeTime freed;
    freed.on_sleep = [&](std::chrono::nanoseconds) {
        if (freed.sleeps().size() == 50) holder->release();
    };
    auto taken = open_cache_clear_store_lock(env, freed, freed);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(freed.sleeps().size(), 50u);  // the try right after the release
    release_cache_clear_store_lock(std::move(taken).value());
    FakeTime again;
    EXPECT_TRUE(open_cache_clear_store_lock(env, again, again));
    EXPECT_TRUE(again.sleeps().empty());
}

TEST_F(StoreLock, AnotherProcessHoldingTheLockFileExcludesThisOne) {
    ASSERT_TRUE(open_cache_clear_store_lock(env));  // creates folder and lock file, released at once
    pyrrox::testing::PipedProcess holder(pyrrox::testing::helper_executable("lock_holder"),
                                         {cache_clear_lock_path(env.roaming_app_data).string()});
    ASSERT_EQ(holder.read_line(), "held");

    FakeTime busy;
    EXPECT_EQ(open_cache_clear_store_lock(env, busy, busy).error(), "cache_clear_state_busy");
    EXPECT_EQ(attempts(busy), 201u);

    FakeTime freed;
    freed.on_sleep = [&](std::chrono::nanoseconds) {
        if (freed.sleeps().size() == 100) {
            EXPECT_EQ(holder.finish(), 0);
        }
    };
    auto taken = open_cache_clear_store_lock(env, freed, freed);
    ASSERT_TRUE(taken) << taken.error();
    EXPECT_EQ(freed.sleeps().size(), 100u);
}

}  // namespace
}  // namespace pyrrox::cache_clear
