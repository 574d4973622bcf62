// The phase transition against a real store on the simulated machine: the
// operation's own record follows the published phase; another operation's or
// a missing one leaves the file's bytes; a stage that expires while the store
// lock is waited for fails "timeout" with the file already written.
#include "services/cache_clear/worker/set_cache_clear_phase.h"

#include <gtest/gtest.h>

#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/cache_clear/store/store_lock.h"
#include "support/held_lock.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

using namespace std::chrono_literals;
using cache_clear::CacheClearPhase;
using cache_clear::Store;
using cache_clear_progress::cache_clear_error;
using cache_clear_progress::snapshot_cache_clear_progress;
using pyrrox::testing::FakeTime;

struct SetCacheClearPhase : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    cache_clear::CacheClearEnvironment env = cache_clear::testing::test_environment();
    platform::Path state = cache_clear::cache_clear_state_path(env.roaming_app_data);
    FakeTime time;
    cache_clear_progress::testing::Published published;
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle =
        cache_clear_progress::testing::make_handle(time, published, cache_clear_progress::testing::new_progress(time));

    // The state file at revision 4, its operation `id` "inspecting" (none without an id).
    void record(std::optional<std::string> id) {
        Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 4;
        if (id) {
            cache_clear::StoredOperation op;
            op.id = *id;
            op.owner = cache_clear::ProcessOwner{{}, 2048, 133580000000000001ull};
            op.phase = CacheClearPhase::Inspecting;
            op.worker_active = true;
            op.started_at = op.updated_at = cache_clear::testing::time_text(9, {});
            store.operation = op;
        }
        cache_clear::testing::put_file(state, store.serialize());
    }
    Store stored() {
        auto read = cache_clear::read_cache_clear_state(env);
        EXPECT_TRUE(read) << read.error();
        return read ? read->store : Store{};
    }
};

TEST_F(SetCacheClearPhase, TheOperationsOwnRecordFollowsAndAnyOtherIsLeftAsItWas) {
    struct Row {
        const char* what;
        std::optional<std::string> stored_id;
        std::optional<std::string> detail;  // none: the transition succeeds
    };
    const std::vector<Row> rows = {
        {"its own operation", cache_clear_progress::testing::kOperationId, {}},
        {"another operation", cache_clear::testing::kOldGeneration, "cache_clear_operation_superseded"},
        {"no operation", std::nullopt, "cache_clear_operation_missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        record(row.stored_id);
        const std::string before = cache_clear::testing::file_bytes(state);
        time.advance(1s);

        auto deadline = set_cache_clear_phase(*handle, env, CacheClearPhase::ClearingLogin, 10);

        // The published phase is the new one whatever the store did.
        EXPECT_EQ(published.copies().back().phase, CacheClearPhase::ClearingLogin);
        if (row.detail) {
            ASSERT_FALSE(deadline);
            EXPECT_EQ(deadline.failure(), cache_clear_error("metadata_failed", *row.detail));
            EXPECT_EQ(cache_clear::testing::file_bytes(state), before);
            continue;
        }
        ASSERT_TRUE(deadline) << deadline.failure().detail;
        EXPECT_EQ(*deadline, time.steady_now() + 10s);
        const Store after = stored();
        EXPECT_EQ(after.state_revision, 5u);
        EXPECT_EQ(after.operation->phase, CacheClearPhase::ClearingLogin);
        EXPECT_EQ(after.operation->updated_at, timestamp::format_rfc3339_utc(time.wall_now()));
    }
}

TEST_F(SetCacheClearPhase, AnExpiredStageFailsBeforeTheStoreIsTouched) {
    record(cache_clear_progress::testing::kOperationId);
    const std::string before = cache_clear::testing::file_bytes(state);
    time.advance(5s);

    auto deadline = set_cache_clear_phase(*handle, env, CacheClearPhase::Inspecting, 5);

    ASSERT_FALSE(deadline);
    EXPECT_EQ(deadline.failure(), cache_clear_error("timeout", "cache clear stage deadline exceeded"));
    EXPECT_EQ(cache_clear::testing::file_bytes(state), before);
}

TEST_F(SetCacheClearPhase, AStageThatExpiresWhileTheLockIsAwaitedFailsWithTheFileWritten) {
    record(cache_clear_progress::testing::kOperationId);
    auto holder = std::make_unique<pyrrox::testing::HeldLock>([&] {
        auto lock = cache_clear::open_cache_clear_store_lock(env);
        EXPECT_TRUE(lock) << lock.error();
        return std::make_shared<Result<cache_clear::CacheClearStoreLock>>(std::move(lock));
    });
    // Let go after 1.5 s of the store lock's 10 ms retries: past the 1 s stage.
    time.on_sleep = [&](std::chrono::nanoseconds) {
        if (time.sleeps().size() == 150) holder->release();
    };

    auto deadline = set_cache_clear_phase(*handle, env, CacheClearPhase::SwitchingProfile, 1);

    ASSERT_FALSE(deadline);
    EXPECT_EQ(deadline.failure(), cache_clear_error("timeout", "cache clear stage deadline exceeded"));
    EXPECT_EQ(stored().operation->phase, CacheClearPhase::SwitchingProfile);
    EXPECT_EQ(stored().state_revision, 5u);
    EXPECT_EQ(snapshot_cache_clear_progress(*handle).phase, CacheClearPhase::Settling);
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
