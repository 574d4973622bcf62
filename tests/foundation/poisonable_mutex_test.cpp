/*
 * Checks what becomes of a lock when its holder leaves by an exception. The tests throw while a
 * guard is in scope, so unwinding the stack destroys the guard and marks the lock as broken. From
 * then on lock and try_lock give nothing, and for a guarded value only a successful rebuild clears
 * the mark.
 */
#include "foundation/poisonable_mutex.h"

#include <string>

#include "foundation/guarded_value.h"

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

TEST(GuardedValue, OnlyTheRebuildingLockPassesABrokenMarkAndItReplacesTheValueWhole) {
    GuardedValue<std::string> value(std::string("start"));
    int rebuilds = 0;
    auto rebuild = [&] {
        ++rebuilds;
        return std::string("rebuilt");
    };
    // Starts as true so that the check below proves the call wrote false.
    bool recovered = true;
    {
        // Not broken: the value as it is, nothing rebuilt.
        auto access = value.lock_rebuilding_if_poisoned(rebuild, recovered);
        EXPECT_FALSE(recovered);
        EXPECT_EQ(*access, "start");
    }
    try {
        // lock returns a result that may be empty, so the first star reaches the guard and the
        // second the string.
        auto access = value.lock();
        **access = "half changed";
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.lock());
    EXPECT_FALSE(value.try_lock());
    {
        auto access = value.lock_rebuilding_if_poisoned(rebuild, recovered);
        EXPECT_TRUE(recovered);
        EXPECT_EQ(*access, "rebuilt");
    }
    // Neither the access before the failure nor the refused locks ran the callback.
    EXPECT_EQ(rebuilds, 1);
    // The mark is cleared: every holder works again.
    ASSERT_TRUE(value.lock());
    EXPECT_EQ(**value.lock(), "rebuilt");

    // A rebuild that fails leaves the mark set again.
    try {
        auto access = value.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_THROW(value.lock_rebuilding_if_poisoned([]() -> std::string { throw std::runtime_error("no"); }, recovered),
                 std::runtime_error);
    EXPECT_FALSE(value.lock());
}

}  // namespace
}  // namespace pyrrox
