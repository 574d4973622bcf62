// The network snapshot into a real store on the simulated machine: the
// operation's own record takes it with its revision; another operation's or a
// missing one leaves the file's bytes; an expired stage fails "timeout" with
// the file already written.
#include "services/cache_clear/worker/record_network_snapshot.h"

#include <gtest/gtest.h>

#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

using namespace std::chrono_literals;
using cache_clear::Store;
using cache_clear_progress::cache_clear_error;

struct RecordNetworkSnapshot : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    cache_clear::CacheClearEnvironment env = cache_clear::testing::test_environment();
    platform::Path state = cache_clear::cache_clear_state_path(env.roaming_app_data);
    pyrrox::testing::FakeTime time;
    cache_clear_progress::testing::Published published;
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> handle =
        cache_clear_progress::testing::make_handle(time, published, cache_clear_progress::testing::new_progress(time));
    cache_clear::Snapshot snapshot = [] {
        cache_clear::Snapshot s;
        s.revision = 12;
        s.applied_revision = 11;
        s.decision = cache_clear::CacheClearDecision::Recover;
        s.host = cache_clear::HostIdentity{{}, 3000, 133580000000000003ull};
        s.proxy = true;
        return s;
    }();

    void put_operation(std::optional<std::string> id) {
        Store store = cache_clear::new_cache_clear_store(env.user_sid);
        store.state_revision = 4;
        if (id) {
            cache_clear::StoredOperation op;
            op.id = *id;
            op.owner = cache_clear::ProcessOwner{{}, 2048, 133580000000000001ull};
            op.phase = cache_clear::CacheClearPhase::Inspecting;
            op.worker_active = true;
            op.started_at = op.updated_at = cache_clear::testing::time_text(9, {});
            store.operation = op;
        }
        cache_clear::testing::put_file(state, store.serialize());
    }
    Store read_back() {
        auto read = cache_clear::read_cache_clear_state(env);
        EXPECT_TRUE(read) << read.error();
        return read ? read->store : Store{};
    }
};

TEST_F(RecordNetworkSnapshot, OnlyTheOperationsOwnRecordTakesIt) {
    struct Row {
        const char* what;
        std::optional<std::string> stored_id;
        std::optional<std::string> detail;  // none: recorded
    };
    const Row rows[] = {
        {"its own operation", cache_clear_progress::testing::kOperationId, {}},
        {"another operation", cache_clear::testing::kOldGeneration, "cache_clear_operation_superseded"},
        {"no operation", std::nullopt, "cache_clear_operation_missing"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        put_operation(row.stored_id);
        const std::string before = cache_clear::testing::file_bytes(state);
        auto recorded = record_cache_clear_network_snapshot(*handle, env, snapshot);
        if (row.detail) {
            ASSERT_FALSE(recorded);
            EXPECT_EQ(recorded.failure(), cache_clear_error("metadata_failed", *row.detail));
            EXPECT_EQ(cache_clear::testing::file_bytes(state), before);
            continue;
        }
        ASSERT_TRUE(recorded) << recorded.failure().detail;
        const Store after = read_back();
        EXPECT_EQ(after.state_revision, 5u);
        EXPECT_EQ(after.operation->network, snapshot);
        EXPECT_EQ(after.operation->expected_runtime_revision, 12u);
        EXPECT_EQ(after.operation->phase, cache_clear::CacheClearPhase::Inspecting);
    }
}

TEST_F(RecordNetworkSnapshot, AnExpiredStageFailsWithTheFileWritten) {
    put_operation(cache_clear_progress::testing::kOperationId);
    time.advance(5s);
    auto recorded = record_cache_clear_network_snapshot(*handle, env, snapshot);
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.failure(), cache_clear_error("timeout", "cache clear stage deadline exceeded"));
    EXPECT_EQ(read_back().operation->network, snapshot);
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
