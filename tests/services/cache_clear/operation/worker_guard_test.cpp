// The worker guard against a real state file: its release ends the stored
// operation's worker, marks a failure without overwriting a recorded code,
// and leaves another operation's file as it was; a second release does nothing.
#include "services/cache_clear/operation/worker_guard.h"

#include <gtest/gtest.h>

#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::CacheClearPhase;
namespace progress_testing = cache_clear_progress::testing;
namespace store_testing = cache_clear::testing;

TEST(CacheClearWorkerGuard, ItsReleaseEndsTheStoredWorkerOnceAndMarksAFailure) {
    // stored_code is what the state file already holds and operation_id is what the worker's
    // handle carries. The three fields ending in _after are what the file must hold once the guard
    // is released.
    struct Row {
        const char* name;
        std::optional<std::string> stored_code;
        bool success;
        std::string operation_id;
        CacheClearPhase phase_after;
        std::optional<std::string> code_after;
        bool worker_after;
    };
    const std::string other = "00000000-0000-4000-8000-000000000001";
    // The stored operation starts in RestartRequested with its worker active, as the last row
    // shows by expecting no change. A failure moves the phase to Failed and fills in
    // "operation_failed" only where no code is stored, so "auth_busy" survives. A success ends the
    // worker and leaves the phase alone.
    const std::vector<Row> rows = {
        {"a failure", std::nullopt, false, store_testing::kOperationId, CacheClearPhase::Failed, "operation_failed", false},
        {"a failure after a recorded one", "auth_busy", false, store_testing::kOperationId, CacheClearPhase::Failed,
         "auth_busy", false},
        {"a success", std::nullopt, true, store_testing::kOperationId, CacheClearPhase::RestartRequested, std::nullopt,
         false},
        {"another operation's file", std::nullopt, false, other, CacheClearPhase::RestartRequested, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pyrrox::testing::TempMachine machine;
        const auto environment = store_testing::test_environment();
        cache_clear::Store store = store_testing::full_store();
        store.operation->error_code = row.stored_code;
        const auto state = cache_clear::cache_clear_state_path(environment.roaming_app_data);
        store_testing::put_file(state, store.serialize());
        // Read back from the disk, so the later comparisons are between bytes of the file and not
        // between parsed records.
        const std::string before = store_testing::file_bytes(state);

        pyrrox::testing::FakeTime time;
        progress_testing::Published published;
        auto progress = progress_testing::new_progress(time);
        // The guard knows its operation only through the handle. The file keeps the fixture's id,
        // so the last row gives the handle an id that doesn't match.
        progress.operation_id = row.operation_id;
        auto handle = progress_testing::make_handle(time, published, progress);
        CacheClearWorkerGuard guard(environment, *handle);
        guard.success = row.success;
        // Released by hand while the guard is still in scope. Its own end comes later, when the
        // row's block closes.
        release_cache_clear_worker_guard(guard);
        auto read = cache_clear::read_cache_clear_state(environment);
        ASSERT_TRUE(read) << read.error();
        const auto& operation = *read->store.operation;
        EXPECT_EQ(operation.phase, row.phase_after);
        EXPECT_EQ(operation.error_code, row.code_after);
        EXPECT_EQ(operation.worker_active, row.worker_after);
        if (row.operation_id == other) {
            // Stricter than the field checks above: the file of another operation may not even be
            // rewritten with equal content.
            EXPECT_EQ(store_testing::file_bytes(state), before);
        }
        // Released once: a second release, like the guard's end, writes nothing.
        store_testing::put_file(state, before);
        // The file holds an active worker again, under the id that the first three rows match, so
        // a release that acted twice would change these bytes.
        release_cache_clear_worker_guard(guard);
        EXPECT_EQ(store_testing::file_bytes(state), before);
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
