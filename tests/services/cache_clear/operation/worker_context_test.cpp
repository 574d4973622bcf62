// The worker's small context: the owner it records for this process, which a
// sign-in's liveness check sees as running, and the release of the gate's
// two cache-clear flags, armed or disarmed.
#include "services/cache_clear/operation/gate_flags.h"
#include "services/cache_clear/operation/process_owner.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/cache_clear/store/session_seam.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

TEST(CacheClearWorkerOwner, IsThisRunningProcessAndTheSameOnEveryCall) {
    pyrrox::testing::TempMachine machine;
    auto owner = current_process_owner();
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(owner->pid, platform::current_process_id());
    EXPECT_NE(owner->creation_time, 0u);
    EXPECT_EQ(current_process_owner().value(), *owner);
    // A sign-in that finds this owner recorded counts it as still running.
    auto presence = cache_clear::store_cache_clear_seam().check_process({owner->pid, owner->creation_time});
    ASSERT_TRUE(presence) << presence.error();
    EXPECT_EQ(*presence, session_store::ProcessPresence::Alive);
}

TEST(CacheClearGateFlags, ReleaseClearsBothUnlessDisarmed) {
    struct Row {
        bool disarm, active, restart;
        bool active_after, restart_after;
    };
    const std::vector<Row> rows = {
        {false, true, true, false, false},
        {false, true, false, false, false},
        {false, false, true, false, false},
        {true, true, true, true, true},
        {true, false, true, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "disarm " << row.disarm << " active " << row.active << " restart "
                                          << row.restart);
        {
            auto gate = operation_gate::lock_diagnostics_operation_gate();
            gate->cache_clear_active = row.active;
            gate->cache_clear_restart_pending = row.restart;
            gate->diagnostics_run_active = true;
        }
        release_cache_clear_gate_flags(row.disarm);
        auto gate = operation_gate::lock_diagnostics_operation_gate();
        EXPECT_EQ(gate->cache_clear_active, row.active_after);
        EXPECT_EQ(gate->cache_clear_restart_pending, row.restart_after);
        EXPECT_TRUE(gate->diagnostics_run_active);
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
