// Entering and leaving the diagnostics operation gate: refusals with the
// caller's code, counts that saturate at both ends, one release per entry.
#include "services/gui/operation_gate/operation_guard.h"

#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::operation_gate {
namespace {

// The lock is held by a temporary that lives until the count has been copied out. Callers here
// hold no lock of their own while calling it.
std::uint64_t gate_entries() { return lock_diagnostics_operation_gate()->active_operations; }

TEST(OperationGuard, AHeldGateRefusesAtOnceWithTheCallersCode) {
    struct Case {
        bool diagnostics_run;
        bool cache_clear;
        std::string_view code;
    };
    // Either flag alone refuses, and so do both together; the error is the code the caller passed
    // in, whichever flag was set.
    const Case cases[] = {
        {true, false, kSettingsLocked},
        {false, true, kNodeSelectionLocked},
        {true, true, kRuntimeIntentLocked},
        {false, true, kProgramRulesLocked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        {
            // The block frees the record's lock before the gate is asked.
            auto gate = lock_diagnostics_operation_gate();
            gate->diagnostics_run_active = c.diagnostics_run;
            gate->cache_clear_active = c.cache_clear;
        }
        auto refused = acquire_diagnostics_operation_gate(c.code);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.code);
        // A refused entry must not be counted, or nothing would ever give it back.
        EXPECT_EQ(gate_entries(), 0u);
        {
            // Clearing both flags lets the same code enter below, so the refusal came from them
            // alone.
            auto gate = lock_diagnostics_operation_gate();
            gate->diagnostics_run_active = false;
            gate->cache_clear_active = false;
        }
        // The other flags never refuse.
        lock_diagnostics_operation_gate()->open_window_count = 3;
        auto entered = acquire_diagnostics_operation_gate(c.code);
        ASSERT_TRUE(entered);
        EXPECT_EQ(gate_entries(), 1u);
        entered->release();
        lock_diagnostics_operation_gate()->open_window_count = 0;
    }
    // Pins the text of the codes, so a rename fails here.
    EXPECT_EQ(kSettingsLocked, "diagnostics_settings_locked");
    EXPECT_EQ(kNodeSelectionLocked, "diagnostics_node_selection_locked");
    EXPECT_EQ(kRuntimeIntentLocked, "diagnostics_runtime_intent_locked");
    EXPECT_EQ(kProgramRulesLocked, "diagnostics_program_rules_locked");
}

TEST(OperationGuard, AnEntryIsGivenBackExactlyOnceHoweverItEnds) {
    {
        auto first = acquire_diagnostics_operation_gate(kSettingsLocked);
        auto second = acquire_diagnostics_operation_gate(kSettingsLocked);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(gate_entries(), 2u);
        // Three releases of one guard, through the function and through its method, lower the
        // count once: from 2 to 1.
        release_diagnostics_operation_gate(*first);
        release_diagnostics_operation_gate(*first);
        first->release();
        EXPECT_FALSE(first->is_armed());
        EXPECT_EQ(gate_entries(), 1u);
        // Moving carries the entry; the moved-from guard gives nothing back.
        OperationGateGuard moved = std::move(second).value();
        EXPECT_EQ(gate_entries(), 1u);
        EXPECT_TRUE(moved.is_armed());
    }
    // The moved guard gave back its entry when the block closed, without an explicit release.
    EXPECT_EQ(gate_entries(), 0u);

    // Both ends saturate: a release at 0 stays 0, an entry at the maximum stays there.
    auto entered = acquire_diagnostics_operation_gate(kSettingsLocked);
    ASSERT_TRUE(entered);
    // Sets the count to 0 under an entry that is still armed; a plain subtraction would wrap to
    // the maximum.
    lock_diagnostics_operation_gate()->active_operations = 0;
    entered->release();
    EXPECT_EQ(gate_entries(), 0u);
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    lock_diagnostics_operation_gate()->active_operations = most;
    auto at_most = acquire_diagnostics_operation_gate(kSettingsLocked);
    ASSERT_TRUE(at_most);
    EXPECT_EQ(gate_entries(), most);
    // The entry at the maximum added nothing, yet its release still takes one off, so the count
    // ends at most - 1.
    at_most->release();
    EXPECT_EQ(gate_entries(), most - 1);
    lock_diagnostics_operation_gate()->active_operations = 0;
}

TEST(OperationGuard, ManyThreadsEnteringAndLeavingBringTheCountBackToZero) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                auto guard = acquire_diagnostics_operation_gate(kRuntimeIntentLocked);
                ASSERT_TRUE(guard);
                // Even rounds release by hand and odd ones leave it to the destructor. After an
                // even round the destructor must not release again, or entries of other threads
                // would be taken off the count.
                if (i % 2 == 0) guard->release();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(gate_entries(), 0u);
}

}  // namespace
}  // namespace pyrrox::operation_gate
