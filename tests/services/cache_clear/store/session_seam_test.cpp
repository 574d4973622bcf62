// A sign-in's commit through the real cache-clear store: an operation whose
// owner has ended loses its sign-out to the new session; one whose owner
// still runs refuses the commit and leaves the state as it was, and so does
// a clear that completed.
#include "services/cache_clear/store/session_seam.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <gtest/gtest.h>

#include "services/account/session_store/session_fixture.h"
#include "services/cache_clear/store/state_file.h"
#include "store_fixtures.h"
#include "support/running_copy.h"

namespace pyrrox::cache_clear {
namespace {

namespace fs = std::filesystem;
using session_store::testing::SessionFixture;

struct SessionSeam : ::testing::Test {
    SessionFixture f;
    CacheClearEnvironment env = *resolve_cache_clear_environment();
    StoreCacheClearSeam seam{f.time, f.time};
    session_store::SessionStoreDeps deps{&seam, &f.time};
    fs::path state = cache_clear_state_path(env.roaming_app_data);

    // A state file at revision 4 whose operation signs out, owned by `owner`;
    // `change` makes it another.
    void record_operation(ProcessOwner owner, const std::function<void(StoredOperation&)>& change = {}) {
        Store store = new_cache_clear_store(env.user_sid);
        store.state_revision = 4;
        StoredOperation op;
        op.id = testing::kOperationId;
        op.owner = owner;
        op.phase = CacheClearPhase::ClearingLogin;
        op.worker_active = true;
        op.auth_reset_pending = true;
        op.auth_revision = 2;
        op.auth_result = MaintenanceAuthResult{};
        op.started_at = testing::time_text(9, {});
        op.updated_at = testing::time_text(9, {});
        if (change) change(op);
        store.operation = op;
        fs::create_directories(state.parent_path());
        std::ofstream(state, std::ios::binary) << store.serialize();
    }
};

TEST_F(SessionSeam, SignInAfterTheOwnerEndedSupersedesItsSignOut) {
    pyrrox::testing::RunningCopy owner(f.machine.root() / "drive_c" / "Pyrrox" / "pyrrox.exe");
    const ProcessOwner recorded{{}, owner.pid(), owner.creation_time()};
    owner.stop();
    record_operation(recorded);

    auto committed = session_store::commit_native_session(session_store::testing::account_session("k"), deps);
    ASSERT_TRUE(committed) << committed.error();
    auto read = read_cache_clear_state(env);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->store.state_revision, 5u);
    const StoredOperation& op = *read->store.operation;
    EXPECT_EQ(op.phase, CacheClearPhase::Failed);
    EXPECT_EQ(op.error_code, "auth_superseded");
    EXPECT_EQ(op.auth_revision, 3u);
    EXPECT_FALSE(op.auth_reset_pending);
    EXPECT_FALSE(op.auth_cleared);
    EXPECT_FALSE(op.worker_active);
    EXPECT_FALSE(op.auth_result.has_value());
    EXPECT_EQ(op.updated_at, timestamp::format_rfc3339_utc(f.time.wall_now()));
}

TEST_F(SessionSeam, SignInWhileTheOwnerRunsIsRefusedAndChangesNothing) {
    pyrrox::testing::RunningCopy owner(f.machine.root() / "drive_c" / "Pyrrox" / "pyrrox.exe");
    record_operation(ProcessOwner{{}, owner.pid(), owner.creation_time()});
    const std::string before = testing::file_bytes(state);

    auto committed = session_store::commit_native_session(session_store::testing::account_session("k"), deps);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "cache_clear_auth_busy");
    EXPECT_EQ(testing::file_bytes(state), before);
}

// The relaunched client completed the clear; the visitor's session it
// commits next leaves the finished record as it is.
TEST_F(SessionSeam, SignInAfterACompletedClearLeavesItCompleted) {
    record_operation(ProcessOwner{{}, 4000000000u, 1}, [](StoredOperation& op) {
        op.phase = CacheClearPhase::Completed;
        op.worker_active = false;
        op.auth_reset_pending = false;
        op.auth_cleared = true;
    });
    const std::string before = testing::file_bytes(state);

    auto committed = session_store::commit_native_session(session_store::testing::account_session("k"), deps);
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(testing::file_bytes(state), before);
}

TEST_F(SessionSeam, SupersedeOfAnOperationThatMovedOnWritesNothing) {
    record_operation(ProcessOwner{{}, 4000000000u, 1});
    const std::string before = testing::file_bytes(state);
    EXPECT_EQ(seam.supersede(testing::kOperationId, 1).error(), "cache_clear_operation_superseded");
    EXPECT_EQ(seam.supersede(testing::kActiveProfile, 2).error(), "cache_clear_operation_superseded");
    EXPECT_EQ(testing::file_bytes(state), before);
    fs::remove(state);
    // No state file: a new store, not written, holds no operation.
    EXPECT_EQ(seam.supersede(testing::kOperationId, 2).error(), "cache_clear_operation_missing");
    EXPECT_FALSE(fs::exists(state));
}

}  // namespace
}  // namespace pyrrox::cache_clear
