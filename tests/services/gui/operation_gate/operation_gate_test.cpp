// The process-wide diagnostics operation gate record and its locked accessor.
#include "services/gui/operation_gate/operation_gate.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace pyrrox::operation_gate {
namespace {

TEST(OperationGate, StartsEmptyAndAFailedHolderLeavesTheRecordUsable) {
    {
        // The block ends this hold on the lock before the other thread starts; otherwise that
        // thread would wait for it while the test waits in join.
        auto gate = lock_diagnostics_operation_gate();
        EXPECT_EQ(gate->open_window_count, 0u);
        EXPECT_EQ(gate->active_operations, 0u);
        EXPECT_FALSE(gate->cache_clear_active);
        EXPECT_FALSE(gate->cache_clear_restart_pending);
        EXPECT_FALSE(gate->diagnostics_cancel_requested);
        EXPECT_FALSE(gate->diagnostics_run_active);
    }
    // A holder on another thread writes, then fails while it holds the lock.
    std::thread failing([] {
        try {
            // Declared inside the try block, so unwinding destroys the holder and frees the lock
            // before the catch runs.
            auto gate = lock_diagnostics_operation_gate();
            gate->open_window_count = 3;
            gate->cache_clear_active = true;
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
    });
    failing.join();
    auto gate = lock_diagnostics_operation_gate();
    // What the failed holder wrote stays; nothing is rolled back.
    EXPECT_EQ(gate->open_window_count, 3u);
    EXPECT_TRUE(gate->cache_clear_active);
    // The record is shared by the whole process, so it is put back for other tests.
    gate->open_window_count = 0;
    gate->cache_clear_active = false;
}

TEST(OperationGate, OneHolderAtATime) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                auto gate = lock_diagnostics_operation_gate();
                // Read, yield, write: without the lock two threads could both read 5 and both
                // write 6, losing a count. With it, 8 * 2000 rounds give exactly 16000.
                const auto seen = gate->active_operations;
                std::this_thread::yield();
                gate->active_operations = seen + 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    auto gate = lock_diagnostics_operation_gate();
    EXPECT_EQ(gate->active_operations, static_cast<std::uint64_t>(kThreads * kRounds));
    gate->active_operations = 0;
}

}  // namespace
}  // namespace pyrrox::operation_gate
