// The sign-out's and the reset's records: one transaction each on the
// operation's own record, `authRevision` raised by the sign-out's two and
// never past its maximum, another operation's record left alone.
#include <filesystem>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/worker/auth_records.h"
#include "services/cache_clear/worker/program_routing_records.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "services/cache_clear/store/store_fixtures.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace fs = std::filesystem;
using namespace cache_clear;

// Each test writes a state file holding one operation, runs the mark and record calls against it,
// then reads the file back to see what was stored. The fixture's members depend on their order:
// machine is built before env is resolved, and the state path comes from env. record_operation
// must run before operation(), which dereferences the stored operation unchecked. Refusals are
// checked by error code and by comparing the file's bytes before and after.
struct OperationRecords : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    CacheClearEnvironment env = *resolve_cache_clear_environment();
    fs::path state = cache_clear_state_path(env.roaming_app_data);

    // Replaces the state file with a store whose single operation is in the login-clearing phase.
    // The caller picks the auth revision: 2 leaves room to count the raises, the 64-bit maximum
    // leaves none.
    void record_operation(std::uint64_t auth_revision) {
        Store store = new_cache_clear_store(env.user_sid);
        store.state_revision = 4;
        StoredOperation op;
        op.id = cache_clear::testing::kOperationId;
        op.owner = ProcessOwner{{}, 2048, 133580000000000001ull};
        op.phase = CacheClearPhase::ClearingLogin;
        op.worker_active = true;
        op.clear_program_routing = true;
        op.auth_revision = auth_revision;
        op.started_at = op.updated_at = cache_clear::testing::time_text(9, {});
        store.operation = op;
        cache_clear::testing::put_file(state, store.serialize());
    }
    // Parses the file again at every call, so the expectations see what reached the disk and not
    // what a call returned.
    StoredOperation operation() { return *read_cache_clear_state(env).value().store.operation; }
    std::string now() { return timestamp::format_rfc3339_utc(time.wall_now()); }
};

TEST_F(OperationRecords, TheSignOutMarksItsStartThenItsOutcome) {
    record_operation(2);
    // The outcome calls take no network argument, so comparing this snapshot again at the end
    // shows that they keep what the start mark stored.
    Snapshot network;
    network.revision = 12;
    network.applied_revision = 12;
    auto marked = mark_cache_clear_auth_reset_pending(env, cache_clear::testing::kOperationId, network, time, time);
    ASSERT_TRUE(marked) << marked.error();
    StoredOperation op = operation();
    EXPECT_TRUE(op.auth_reset_pending);
    EXPECT_EQ(op.auth_revision, 3u);
    EXPECT_EQ(op.network, network);
    EXPECT_EQ(op.updated_at, now());

    MaintenanceAuthResult result;
    // A half-done sign-out: the tombstone is there but a credential stayed. With the cleared
    // argument false, the pending flag has to survive.
    result.tombstone_written = true;
    result.error_code = "credential_delete_failed";
    auto partial = record_cache_clear_auth_result(env, cache_clear::testing::kOperationId, result, {"credentials_failed"}, false,
                                                  time, time);
    ASSERT_TRUE(partial) << partial.error();
    op = operation();
    // The mark took the revision from 2 to 3 and this outcome takes it to 4, one step for each
    // record.
    EXPECT_EQ(op.auth_revision, 4u);
    EXPECT_EQ(op.auth_result, result);
    EXPECT_EQ(op.auth_errors, std::vector<std::string>{"credentials_failed"});
    EXPECT_FALSE(op.auth_cleared);
    EXPECT_TRUE(op.auth_reset_pending);

    // A second outcome is accepted without a new start mark. It replaces the earlier one: the
    // error list becomes empty, cleared is set and pending is dropped.
    ASSERT_TRUE(record_cache_clear_auth_result(env, cache_clear::testing::kOperationId, MaintenanceAuthResult{}, {}, true, time, time));
    op = operation();
    EXPECT_TRUE(op.auth_cleared);
    EXPECT_FALSE(op.auth_reset_pending);
    EXPECT_TRUE(op.auth_errors.empty());
    EXPECT_EQ(op.network, network);
}

TEST_F(OperationRecords, AnExhaustedRevisionOrAnotherOperationChangesNothing) {
    // One more step from this value would wrap to 0 and make the newest record look like the
    // oldest, so both sign-out calls must refuse.
    record_operation(std::numeric_limits<std::uint64_t>::max());
    // Taken once before the four refused calls and compared after the last, so a write by any of
    // them would show.
    const std::string before = cache_clear::testing::file_bytes(state);
    auto exhausted = mark_cache_clear_auth_reset_pending(env, cache_clear::testing::kOperationId, Snapshot{}, time, time);
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(exhausted.error(), "cache_clear_auth_revision_exhausted");
    EXPECT_EQ(record_cache_clear_auth_result(env, cache_clear::testing::kOperationId, {}, {}, true, time, time).error(),
              "cache_clear_auth_revision_exhausted");

    // A well-formed id that is not the stored one. The auth revision is still at its maximum, yet
    // the routing calls answer about the id.
    const std::string other = "0f0e0d0c-0b0a-4908-8706-050403020100";
    EXPECT_EQ(mark_program_routing_reset_started(env, other, time, time).error(), "cache_clear_operation_superseded");
    EXPECT_EQ(record_program_routing_reset_result(env, other, true, time, time).error(),
              "cache_clear_operation_superseded");
    EXPECT_EQ(cache_clear::testing::file_bytes(state), before);
}

TEST_F(OperationRecords, TheResetMarksItsStartThenItsOutcome) {
    record_operation(2);
    ASSERT_TRUE(mark_program_routing_reset_started(env, cache_clear::testing::kOperationId, time, time));
    EXPECT_TRUE(operation().program_routing_reset_started);
    EXPECT_FALSE(operation().program_routing_cleared);
    ASSERT_TRUE(record_program_routing_reset_result(env, cache_clear::testing::kOperationId, true, time, time));
    EXPECT_TRUE(operation().program_routing_cleared);
    // A later failure overrides the recorded success: cleared goes back to false while the started
    // flag stays.
    ASSERT_TRUE(record_program_routing_reset_result(env, cache_clear::testing::kOperationId, false, time, time));
    const StoredOperation op = operation();
    EXPECT_FALSE(op.program_routing_cleared);
    EXPECT_TRUE(op.program_routing_reset_started);
    // Still the 2 it began with, since the routing records do not count as sign-out steps.
    EXPECT_EQ(op.auth_revision, 2u);
    EXPECT_EQ(op.updated_at, now());
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
