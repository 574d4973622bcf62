// The program-routing reset as its stage: left out when the user did not ask
// for it, else begun, recorded and published around the reset, and a failed
// reset ending the operation with its text.
#include "services/cache_clear/worker/program_routing_stage.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/program_routing/rules/store.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cache_clear::StoredOperation;

struct ProgramRoutingStage : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    cache_clear_progress::testing::Published published;
    cache_clear::CacheClearEnvironment env = *cache_clear::resolve_cache_clear_environment();
    fs::path state = cache_clear::cache_clear_state_path(env.roaming_app_data);
    fs::path dir = machine.roaming_app_data() / "pyrrox-desktop" / "program-routing";

    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> start(bool clear_program_routing) {
        cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
        StoredOperation op;
        op.id = cache_clear_progress::testing::kOperationId;
        op.owner = cache_clear::ProcessOwner{{}, 2048, 133580000000000001ull};
        op.phase = cache_clear::CacheClearPhase::ClearingLogin;
        op.worker_active = true;
        op.clear_program_routing = clear_program_routing;
        op.started_at = op.updated_at = cache_clear::testing::time_text(9, {});
        store.operation = op;
        cache_clear::testing::put_file(state, store.serialize());
        auto progress = cache_clear_progress::testing::new_progress(time);
        progress.phase = cache_clear::CacheClearPhase::ClearingLogin;
        progress.clear_program_routing = clear_program_routing;
        return cache_clear_progress::testing::make_handle(time, published, progress, 10s);
    }
    StoredOperation stored() { return *cache_clear::read_cache_clear_state(env).value().store.operation; }
};

TEST_F(ProgramRoutingStage, NotAskedForTouchesNothing) {
    auto handle = start(false);
    cache_clear::testing::put_file(dir / "launch.json", "{}");
    const std::string before = cache_clear::testing::file_bytes(state);
    ASSERT_TRUE(run_program_routing_clear_stage(*handle, env));
    EXPECT_EQ(cache_clear::testing::file_bytes(state), before);
    EXPECT_FALSE(fs::exists(dir / "saved.json"));
    EXPECT_TRUE(fs::exists(dir / "launch.json"));
    EXPECT_TRUE(published.copies().empty());
}

TEST_F(ProgramRoutingStage, AskedForResetsAndRecordsItsStartAndOutcome) {
    auto handle = start(true);
    cache_clear::testing::put_file(dir / "launch.json", "{}");
    auto outcome = run_program_routing_clear_stage(*handle, env);
    ASSERT_TRUE(outcome) << outcome.failure().code << ": " << outcome.failure().detail;
    const auto progress = cache_clear_progress::snapshot_cache_clear_progress(*handle);
    EXPECT_EQ(progress.phase, cache_clear::CacheClearPhase::ClearingProgramRouting);
    EXPECT_TRUE(progress.program_routing_reset_started);
    EXPECT_TRUE(progress.program_routing_cleared);
    const StoredOperation op = stored();
    EXPECT_EQ(op.phase, cache_clear::CacheClearPhase::ClearingProgramRouting);
    EXPECT_TRUE(op.program_routing_reset_started);
    EXPECT_TRUE(op.program_routing_cleared);
    EXPECT_EQ(program_routing::read_program_routing_store(dir).value().cache_clear_operation->operation_id,
              cache_clear_progress::testing::kOperationId);
    EXPECT_FALSE(fs::exists(dir / "launch.json"));
}

TEST_F(ProgramRoutingStage, AFailedResetIsRecordedAndEndsTheOperationWithItsText) {
    auto handle = start(true);
    cache_clear::testing::put_file(dir / "saved.json", "{not json");
    auto outcome = run_program_routing_clear_stage(*handle, env);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.failure().code, "program_routing_clear_failed");
    EXPECT_EQ(outcome.failure().detail, "program_rules_store_corrupt");
    const auto progress = cache_clear_progress::snapshot_cache_clear_progress(*handle);
    EXPECT_TRUE(progress.program_routing_reset_started);
    EXPECT_FALSE(progress.program_routing_cleared);
    EXPECT_TRUE(stored().program_routing_reset_started);
    EXPECT_FALSE(stored().program_routing_cleared);
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
