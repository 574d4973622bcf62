#include "foundation/poisonable_mutex.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace pyrrox {
namespace {

TEST(PoisonableMutex, BreaksForGoodWhenAHolderFailsWhileHoldingIt) {
    PoisonableMutex mutex;
    { auto guard = mutex.lock(); ASSERT_TRUE(guard); }
    EXPECT_FALSE(mutex.is_poisoned());  // a normal release leaves it usable
    try {
        auto guard = mutex.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(mutex.is_poisoned());
    EXPECT_FALSE(mutex.lock());
    EXPECT_FALSE(mutex.try_lock());
}

}  // namespace
}  // namespace pyrrox
