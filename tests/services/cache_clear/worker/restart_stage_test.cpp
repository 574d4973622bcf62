// The progress's move to "restartRequested" on a fake clock: refused unless
// the sign-out is cleared and the stage still runs, refused the second time,
// and the watchdog's 15 s from the move.
#include "services/cache_clear/worker/restart_stage.h"

#include <gtest/gtest.h>

#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"

namespace pyrrox::cache_clear_worker {
namespace {

using namespace std::chrono_literals;
using cache_clear::CacheClearPhase;
using cache_clear_progress::CacheClearProgress;
using cache_clear_progress::snapshot_cache_clear_progress;

struct RestartStage : ::testing::Test {
    pyrrox::testing::FakeTime time;
    cache_clear_progress::testing::Published published;

    // An operation in "switchingProfile" whose stage ends in 2 s.
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle_with(bool auth_cleared,
                                                                                 CacheClearPhase phase) {
        CacheClearProgress progress = cache_clear_progress::testing::new_progress(time);
        progress.auth_cleared = auth_cleared;
        progress.phase = phase;
        return cache_clear_progress::testing::make_handle(time, published, progress, 2s);
    }
};

TEST_F(RestartStage, MovesToRestartRequestedOnceWithFifteenSecondsToGo) {
    auto handle = handle_with(true, CacheClearPhase::SwitchingProfile);
    ASSERT_TRUE(begin_restart_requested_stage(*handle));
    const CacheClearProgress moved = snapshot_cache_clear_progress(*handle);
    EXPECT_EQ(moved.phase, CacheClearPhase::RestartRequested);
    EXPECT_TRUE(moved.cache_deferred);
    EXPECT_EQ(moved.revision, 2u);
    ASSERT_EQ(published.copies().size(), 1u);
    EXPECT_EQ(published.copies().back(), moved);

    auto again = begin_restart_requested_stage(*handle);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.failure().code, "restart_not_ready");
    EXPECT_EQ(again.failure().detail, "cache clear restart prerequisites not satisfied");
    EXPECT_EQ(published.copies().size(), 1u);

    // Past the old 2 s the stage still runs; at 15 s the restart is incomplete.
    time.advance(14s);
    EXPECT_TRUE(cache_clear_progress::watch_cache_clear_stage(*handle, time.steady_now()));
    EXPECT_EQ(snapshot_cache_clear_progress(*handle).phase, CacheClearPhase::RestartRequested);
    time.advance(1s);
    (void)cache_clear_progress::watch_cache_clear_stage(*handle, time.steady_now());
    EXPECT_EQ(snapshot_cache_clear_progress(*handle).error_code, std::optional<std::string>("restart_incomplete"));
}

TEST_F(RestartStage, RefusedWithoutTheSignOutOrAfterTheStageExpired) {
    struct Row {
        const char* what;
        bool auth_cleared;
        CacheClearPhase phase;
        std::chrono::seconds later;
        const char* code;
        const char* detail;
    };
    const Row rows[] = {
        {"sign-out not cleared", false, CacheClearPhase::SwitchingProfile, 0s, "restart_not_ready",
         "cache clear restart prerequisites not satisfied"},
        {"already restartRequested", true, CacheClearPhase::RestartRequested, 0s, "restart_not_ready",
         "cache clear restart prerequisites not satisfied"},
        {"the stage's deadline passed", true, CacheClearPhase::SwitchingProfile, 2s, "timeout",
         "cache clear stage deadline exceeded"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto handle = handle_with(row.auth_cleared, row.phase);
        time.advance(row.later);
        const CacheClearProgress before = snapshot_cache_clear_progress(*handle);
        auto begun = begin_restart_requested_stage(*handle);
        ASSERT_FALSE(begun);
        EXPECT_EQ(begun.failure().code, row.code);
        EXPECT_EQ(begun.failure().detail, row.detail);
        EXPECT_FALSE(snapshot_cache_clear_progress(*handle).cache_deferred);
        if (row.later == 0s) {
            EXPECT_EQ(snapshot_cache_clear_progress(*handle), before);
        }
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
