// The stage deadlines of a cache-clear operation on a fake monotonic clock:
// what the watch makes of each phase at, before and after its deadline, how
// an operation ends after a success or a failure with and without an expiry,
// and the observer thread's ticks against a silent worker and a restart that
// never came.
#include "services/cache_clear/progress/stage_deadline.h"

#include <limits>

#include <gtest/gtest.h>

#include "progress_fixtures.h"

namespace pyrrox::cache_clear_progress {
namespace {

using namespace std::chrono_literals;
using pyrrox::testing::FakeTime;
using testing::make_handle;
using testing::new_progress;
using testing::Published;
using Phase = CacheClearPhase;

// from_deadline is added to the stage's deadline to give the moment the watch is asked about.
// keep_watching is the watch's return value, and false ends the observer's loop.
struct WatchRow {
    const char* what;
    Phase phase;
    bool worker_active;
    bool expired;
    std::chrono::milliseconds from_deadline;
    Phase phase_after;
    std::optional<std::string> error_after;
    bool can_retry_after;
    bool keep_watching;
};

TEST(CacheClearStageWatch, EachPhaseAtBeforeAndAfterItsDeadline) {
    // The deadline itself already counts as passed: -1 ms changes nothing, 0 ms expires. With a
    // worker still active the expiry leads to Settling and the watch goes on, since that worker
    // has yet to end. With the worker gone it leads straight to Failed and the watch stops.
    const std::vector<WatchRow> rows = {
        {"busy worker before its deadline", Phase::Inspecting, true, false, -1ms, Phase::Inspecting, {}, true, true},
        {"busy worker at its deadline", Phase::Inspecting, true, false, 0ms, Phase::Settling, "timeout", false, true},
        {"busy worker after it", Phase::Recovering, true, false, 1s, Phase::Settling, "timeout", false, true},
        {"restart asked, worker still busy", Phase::RestartRequested, true, false, 0ms, Phase::Settling,
         "restart_incomplete", false, true},
        {"restart asked, worker ended, before", Phase::RestartRequested, false, false, -1ms, Phase::RestartRequested,
         {}, true, true},
        {"restart asked, worker ended, at", Phase::RestartRequested, false, false, 0ms, Phase::Failed,
         "restart_incomplete", false, false},
        {"completed, after", Phase::Completed, false, false, 1s, Phase::Completed, {}, true, false},
        {"failed, after", Phase::Failed, false, false, 1s, Phase::Failed, {}, true, false},
        {"expired already", Phase::Settling, true, true, 1s, Phase::Settling, "timeout", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeTime time;
        Published published;
        CacheClearProgress start = new_progress(time);
        start.phase = row.phase;
        start.worker_active = row.worker_active;
        // Starts as true, so a false afterwards can only come from the expiry.
        start.can_retry = true;
        start.detail = "kept";
        if (row.expired) start.error_code = "timeout";
        auto handle = make_handle(time, published, start);
        // The expired mark is set directly on the stage and not through a published change, so the
        // revision is still 1 when the watch runs.
        const auto deadline = handle->with_stage([&](CacheClearStage& stage) {
            stage.expired = row.expired;
            return stage.deadline;
        });
        // The watch judges by the moment it is handed and not by the clock: the -1 ms rows stay
        // unexpired although the clock is now far past the deadline. The clock only supplies the
        // time stamped on a change.
        time.advance(1min);

        EXPECT_EQ(watch_cache_clear_stage(*handle, deadline + row.from_deadline), row.keep_watching);
        const CacheClearProgress after = snapshot_cache_clear_progress(*handle);
        EXPECT_EQ(after.phase, row.phase_after);
        EXPECT_EQ(after.error_code, row.error_after);
        EXPECT_EQ(after.can_retry, row.can_retry_after);
        EXPECT_EQ(after.detail, "kept");
        // In this table each change alters the phase, so comparing phases is enough to tell
        // whether a revision and a copy are due.
        const bool changed = row.phase_after != row.phase;
        EXPECT_EQ(after.revision, changed ? 2u : 1u);
        ASSERT_EQ(published.copies().size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(published.copies()[0], after);
            EXPECT_EQ(after.updated_at, timestamp::format_rfc3339_utc(time.wall_now()));
        }
    }
}

TEST(CacheClearStageWatch, AStageBeginsPublishedAndEveryChangeHoldsTheRevisionAtItsLargest) {
    FakeTime time;
    Published published;
    CacheClearProgress start = new_progress(time);
    // One below the largest value: the first stage reaches the limit, and the second would wrap to
    // 0 if the revision were simply raised.
    start.revision = std::numeric_limits<std::uint64_t>::max() - 1;
    auto handle = make_handle(time, published, start);
    // Moves the clock away from the handle's creation, so the next check tells a deadline counted
    // from now from one counted from the start.
    time.advance(2s);

    auto deadline = begin_cache_clear_stage(*handle, Phase::ClearingLogin, 10);
    ASSERT_TRUE(deadline);
    EXPECT_EQ(*deadline, time.steady_now() + 10s);
    // So many seconds can't be added to a time point without overflow. The deadline is held at the
    // clock's largest value, which means that it doesn't expire in practice.
    auto huge = begin_cache_clear_stage(*handle, Phase::Recovering, std::numeric_limits<std::uint64_t>::max());
    ASSERT_TRUE(huge);
    EXPECT_EQ(*huge, std::chrono::steady_clock::time_point::max());

    // A change that fails leaves the record and publishes nothing.
    auto refused = change_cache_clear_progress(*handle, [](CacheClearStage&) -> CacheClearOutcome {
        return cache_clear_error("restart_not_ready", "not now");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().code, "restart_not_ready");

    const auto copies = published.copies();
    // One copy for each of the two stages and none for the refused change.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].phase, Phase::ClearingLogin);
    EXPECT_EQ(copies[0].revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(copies[0].updated_at, timestamp::format_rfc3339_utc(time.wall_now()));
    EXPECT_EQ(copies[1].phase, Phase::Recovering);
    // At the limit two different records share one revision, so here only the order of the copies
    // tells them apart.
    EXPECT_EQ(copies[1].revision, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(snapshot_cache_clear_progress(*handle), copies[1]);
}

// The test asks only whether this is None. Which code an expiry leaves, "timeout" or
// "restart_incomplete", follows from the row's phase.
enum class Expiry { None, Timeout, Restart };

struct FinishRow {
    const char* what;
    bool success;
    Phase phase;
    Expiry expiry;
    Phase phase_after;
    std::optional<std::string> error_after;
    std::optional<std::string> detail_after;
    bool can_retry_after;
};

TEST(CacheClearStageWatch, FinishingAfterSuccessOrFailureWithOrWithoutAnExpiry) {
    // The failure's text with its link replaced: the words around the link have to survive.
    const std::string redacted = "cleanup: residue at [REDACTED-PROXY-URL] left";
    // An expiry outranks the outcome: its code stands after a success as well as after a failure,
    // and the failure's detail is dropped. Retry is refused while a restart is still awaited and
    // after one has expired. A failure reported before any expiry allows it even when the restart
    // was asked for.
    const std::vector<FinishRow> rows = {
        {"success", true, Phase::SwitchingProfile, Expiry::None, Phase::Completed, {}, {}, true},
        {"success with the restart asked", true, Phase::RestartRequested, Expiry::None, Phase::RestartRequested, {},
         {}, false},
        {"success after a timeout", true, Phase::Inspecting, Expiry::Timeout, Phase::Failed, "timeout", {}, true},
        {"success after the restart expired", true, Phase::RestartRequested, Expiry::Restart, Phase::Failed,
         "restart_incomplete", {}, false},
        {"failure", false, Phase::ClearingLogin, Expiry::None, Phase::Failed, "network_recovery_failed", redacted,
         true},
        {"failure with the restart asked", false, Phase::RestartRequested, Expiry::None, Phase::Failed,
         "network_recovery_failed", redacted, true},
        {"failure after a timeout", false, Phase::Recovering, Expiry::Timeout, Phase::Failed, "timeout", {}, true},
        {"failure after the restart expired", false, Phase::RestartRequested, Expiry::Restart, Phase::Failed,
         "restart_incomplete", {}, false},
    };
    RecoveryFailure recovery;
    recovery.stage = cache_clear::RecoveryStage::Cleanup;
    recovery.cause = cache_clear::RecoveryCause::ResidueRemains;
    recovery.expected_revision = 3;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        FakeTime time;
        Published published;
        CacheClearProgress start = new_progress(time);
        start.phase = row.phase;
        auto handle = make_handle(time, published, start);
        if (row.expiry != Expiry::None) {
            // The handle's first stage lasts 5 seconds by default, so the clock now stands exactly
            // at the deadline, which the check must already refuse.
            time.advance(5s);
            ASSERT_FALSE(check_cache_clear_stage_deadline(*handle));
        }
        // Read after the deadline check, so that the comparison below counts only the change made
        // by finishing.
        const std::uint64_t revision = snapshot_cache_clear_progress(*handle).revision;

        // Left as it is, an outcome means success.
        CacheClearOutcome outcome;
        if (!row.success) {
            outcome = CacheClearOperationError{"network_recovery_failed",
                                               "cleanup: residue at vless://id@example.net:443?x=1 left", recovery};
        }
        finish_cache_clear_operation(*handle, outcome);

        const CacheClearProgress after = snapshot_cache_clear_progress(*handle);
        EXPECT_FALSE(after.worker_active);
        EXPECT_EQ(after.phase, row.phase_after);
        EXPECT_EQ(after.error_code, row.error_after);
        EXPECT_EQ(after.detail, row.detail_after);
        EXPECT_EQ(after.can_retry, row.can_retry_after);
        // The recovery failure is kept even where the expiry's code wins over the failure's own,
        // so its cause isn't lost along with the detail.
        EXPECT_EQ(after.recovery_failure, row.success ? std::nullopt : std::optional(recovery));
        EXPECT_EQ(after.revision, revision + 1);
        ASSERT_FALSE(published.copies().empty());
        EXPECT_EQ(published.copies().back(), after);
    }
}

TEST(CacheClearObserver, ASilentWorkerSettlesAtFiveSecondsAndEndsFailedWithRetryAllowed) {
    FakeTime time;
    Published published;
    auto handle = make_handle(time, published, new_progress(time));
    // The worker comes back at the tick after the expiry: its next stage fails
    // and it ends with that failure.
    std::optional<CacheClearResult<std::chrono::steady_clock::time_point>> next_stage;
    // The fake clock calls this during each of the observer's sleeps. The worker's part thus runs
    // on the test's own thread and its place among the ticks is fixed.
    time.on_sleep = [&](std::chrono::nanoseconds) {
        // Does nothing until the observer has settled the operation, and acts only once.
        if (next_stage || snapshot_cache_clear_progress(*handle).phase != Phase::Settling) return;
        // The new stage is refused because the old one has expired. A late worker can't extend its
        // time by moving on to another stage.
        next_stage = begin_cache_clear_stage(*handle, Phase::Inspecting, 5);
        finish_cache_clear_operation(*handle, next_stage->failure());
    };

    run_cache_clear_observer(handle);

    // Fifty sleeps of 100 ms reach the 5 second deadline, where the watch settles the operation.
    // During the fifty-first the worker comes back and ends it, and the next look at the finished
    // record stops the loop.
    EXPECT_EQ(time.sleeps(), std::vector<std::chrono::nanoseconds>(51, 100ms));
    ASSERT_TRUE(next_stage);
    ASSERT_FALSE(*next_stage);
    EXPECT_EQ(next_stage->failure(), cache_clear_error("timeout", "cache clear stage deadline exceeded"));
    const auto copies = published.copies();
    // The settling and the end. The refused stage publishes nothing.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].phase, Phase::Settling);
    EXPECT_EQ(copies[0].error_code, "timeout");
    EXPECT_FALSE(copies[0].can_retry);
    EXPECT_TRUE(copies[0].worker_active);
    EXPECT_EQ(copies[1].phase, Phase::Failed);
    EXPECT_EQ(copies[1].error_code, "timeout");
    // The worker's failure came with a text, but after an expiry only the code is kept.
    EXPECT_EQ(copies[1].detail, std::nullopt);
    // Retry was refused while the worker might still be running and is allowed once it has ended.
    EXPECT_TRUE(copies[1].can_retry);
    EXPECT_FALSE(copies[1].worker_active);
    // Revision 1 at the start, 2 for the settling and 3 for the end.
    EXPECT_EQ(copies[1].revision, 3u);
}

TEST(CacheClearObserver, ARestartThatNeverCameFailsFifteenSecondsLaterWithoutRetry) {
    FakeTime time;
    Published published;
    auto handle = make_handle(time, published, new_progress(time));
    // The restart preparation's change: the phase and its 15 seconds.
    ASSERT_TRUE(change_cache_clear_progress(*handle, [&](CacheClearStage& stage) -> CacheClearOutcome {
        stage.progress.phase = Phase::RestartRequested;
        stage.progress.cache_deferred = true;
        // Set in the same change as the phase, so the observer can't see RestartRequested together
        // with the first stage's 5 second deadline.
        stage.deadline = time.steady_now() + 15s;
        return {};
    }));
    // Success ends the worker but doesn't complete the operation: the phase and the 15 second
    // deadline stay for the observer to watch.
    finish_cache_clear_operation(*handle, {});
    EXPECT_EQ(snapshot_cache_clear_progress(*handle).phase, Phase::RestartRequested);

    run_cache_clear_observer(handle);

    // 150 sleeps of 100 ms are the 15 seconds. No further tick is needed, because without an
    // active worker the expiry goes straight to Failed and ends the watch.
    EXPECT_EQ(time.sleeps(), std::vector<std::chrono::nanoseconds>(150, 100ms));
    const CacheClearProgress after = snapshot_cache_clear_progress(*handle);
    EXPECT_EQ(after.phase, Phase::Failed);
    EXPECT_EQ(after.error_code, "restart_incomplete");
    // What a new start looks at: an inactive worker that may not be retried.
    EXPECT_FALSE(after.worker_active);
    EXPECT_FALSE(after.can_retry);
    // The restart request, the worker's end and the expiry publish one copy each.
    EXPECT_EQ(published.copies().size(), 3u);
}

}  // namespace
}  // namespace pyrrox::cache_clear_progress
