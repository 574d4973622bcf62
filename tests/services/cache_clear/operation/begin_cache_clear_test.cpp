// The worker's steps before its sequence, on the recording shell and a fake
// clock: each way it can end, with the gate's flags afterwards;
// the handover of a one-click diagnostics run; and a run that never hands
// over, which the stage's deadline ends.
#include "services/cache_clear/operation/begin_cache_clear.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/progress/progress_fixtures.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::CacheClearPhase;
using cache_clear_progress::CacheClearProgress;
namespace progress_testing = cache_clear_progress::testing;

struct Ended {
    CacheClearProgress progress;
    bool active_after = false;
    bool restart_after = false;
    bool handoff_requested = false;
};

class CacheClearBegin : public ::testing::Test {
protected:
    Ended run() {
        published = std::make_unique<progress_testing::Published>();
        auto handle = progress_testing::make_handle(time, *published, progress_testing::new_progress(time));
        begin_cache_clear(app, handle);
        Ended ended{cache_clear_progress::snapshot_cache_clear_progress(*handle)};
        auto gate = operation_gate::lock_diagnostics_operation_gate();
        ended.active_after = gate->cache_clear_active;
        ended.restart_after = gate->cache_clear_restart_pending;
        ended.handoff_requested = gate->diagnostics_cancel_requested;
        return ended;
    }
    static void add_fault(const char* call, std::uint32_t status, std::string key = {}) {
        platform::sim::FaultSpec fault;
        fault.call = call;
        fault.status = status;
        if (!key.empty()) fault.key = key;
        ASSERT_TRUE(platform::sim::add_fault(fault));
    }
    static void set_gate(const std::function<void(operation_gate::DiagnosticsOperationGate&)>& change) {
        auto gate = operation_gate::lock_diagnostics_operation_gate();
        change(*gate);
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeDesktopShell shell;
    pyrrox::testing::FakeTime time;
    CacheClearApp app{shell, std::make_shared<session_store::SessionState>(),
                      std::make_shared<kernel_process::KernelProcessState>()};
    std::unique_ptr<progress_testing::Published> published;
};

TEST_F(CacheClearBegin, EachCheckBeforeTheRecordEndsTheOperationWithItsCodeAndLeavesTheGateAsItFoundIt) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::string code;
        std::string detail;
        bool active_after = false;
    };
    std::string executable_failure;
    const std::vector<Row> rows = {
        // Recorded, then the sequence's inspection finds no web view profile.
        {"everything ready", [] {}, "cache_target_invalid", "cache_clear_webview_root_missing"},
        {"no roaming folder", [] { add_fault("SHGetKnownFolderPath", 5, "RoamingAppData"); }, "metadata_failed",
         "cache_clear_config_path_unavailable"},
        {"no resource folder",
         [&] {
             add_fault("GetModuleFileNameW", 5);
             executable_failure = platform::current_executable_path().failure().message;
         },
         "resources_unavailable", ""},
        {"a window being opened", [] { set_gate([](auto& gate) { gate.open_window_count = 1; }); }, "mutation_busy",
         "cache_clear_mutation_busy"},
        {"a mutation running", [] { set_gate([](auto& gate) { gate.active_operations = 1; }); }, "mutation_busy",
         "cache_clear_mutation_busy"},
        {"another clear holding the gate", [] { set_gate([](auto& gate) { gate.cache_clear_active = true; }); },
         "mutation_busy", "cache_clear_mutation_busy", true},
        {"a self test running", [] { set_gate([](auto& gate) { gate.self_test_running = true; }); }, "mutation_busy",
         "cache_clear_mutation_busy"},
        // A session that records would lose its client: the clear waits for
        // its stop. (The start refuses it before any worker; a worker that
        // claims the gate itself ends with the refusal as its detail.)
        {"a manual session recording", [] { set_gate([](auto& gate) { gate.manual_diagnostics_running = true; }); },
         "mutation_busy", "cache_clear_manual_diagnostics_active"},
        {"a manual session being started",
         [] { set_gate([](auto& gate) { gate.manual_diagnostics_running = gate.manual_start_in_progress = true; }); },
         "mutation_busy", "cache_clear_manual_diagnostics_active"},
        {"this process's owner unreadable",
         [] { add_fault("OpenProcess", 87, std::to_string(platform::current_process_id())); }, "owner_unavailable",
         "cache_clear_owner_unavailable"},
        // Last: once engaged, the start-up gate stays engaged in this process.
        {"start-up not ready",
         [] {
             local_startup::engage_local_startup_gate();
             (void)local_startup::reset_local_startup_status();
         },
         "mutation_busy", "local_startup_not_ready"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.arrange();
        const Ended ended = run();
        EXPECT_EQ(ended.progress.phase, CacheClearPhase::Failed);
        EXPECT_FALSE(ended.progress.worker_active);
        EXPECT_TRUE(ended.progress.can_retry);
        EXPECT_EQ(ended.progress.error_code, std::optional<std::string>(row.code));
        const std::string detail = row.detail.empty() ? executable_failure : row.detail;
        EXPECT_EQ(ended.progress.detail, std::optional<std::string>(detail));
        EXPECT_EQ(ended.active_after, row.active_after);
        EXPECT_FALSE(ended.restart_after);
        EXPECT_FALSE(ended.handoff_requested);
        ASSERT_TRUE(platform::sim::clear_faults());
        set_gate([](auto& gate) { gate = operation_gate::DiagnosticsOperationGate{}; });
    }
}

TEST_F(CacheClearBegin, AOneClickRunIsAskedToHandOverAndWaitedForWithinItsStage) {
    set_gate([](auto& gate) { gate.diagnostics_run_active = true; });
    // The run ends after three polls; meanwhile the worker holds the gate
    // and has asked it to hand over.
    int polls = 0;
    bool held_while_waiting = false;
    time.on_sleep = [&](std::chrono::nanoseconds) {
        if (++polls < 3) return;
        set_gate([&](auto& gate) {
            held_while_waiting = gate.cache_clear_active && gate.cache_clear_restart_pending &&
                                 gate.diagnostics_cancel_requested;
            gate.diagnostics_run_active = false;
        });
    };
    const Ended ended = run();
    EXPECT_TRUE(held_while_waiting);
    EXPECT_EQ(time.sleeps(), std::vector<std::chrono::nanoseconds>(3, std::chrono::milliseconds(50)));
    const auto copies = published->copies();
    ASSERT_GE(copies.size(), 2u);
    EXPECT_EQ(copies.front().phase, CacheClearPhase::WaitingDiagnostics);
    EXPECT_EQ(ended.progress.error_code, std::optional<std::string>("cache_target_invalid"));
    EXPECT_EQ(ended.progress.detail, std::optional<std::string>("cache_clear_webview_root_missing"));
    EXPECT_FALSE(ended.active_after);
    EXPECT_FALSE(ended.restart_after);
    // The handover request stays for the run to read.
    EXPECT_TRUE(ended.handoff_requested);
}

TEST_F(CacheClearBegin, ARunThatNeverHandsOverIsLeftAtTheStagesDeadlineAndTheGateIsFreeAgain) {
    set_gate([](auto& gate) { gate.diagnostics_run_active = true; });
    // The run would end only ten minutes later.
    time.on_sleep = [&](std::chrono::nanoseconds) {
        if (time.elapsed() >= std::chrono::minutes(10)) set_gate([](auto& gate) { gate.diagnostics_run_active = false; });
    };
    const Ended ended = run();
    // The worker left while the run still held its flag, once the stage's 120 s were up.
    EXPECT_TRUE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);
    EXPECT_GE(time.elapsed(), std::chrono::seconds(120));
    EXPECT_EQ(ended.progress.phase, CacheClearPhase::Failed);
    EXPECT_EQ(ended.progress.error_code, std::optional<std::string>("timeout"));
    EXPECT_TRUE(ended.progress.can_retry);
    EXPECT_FALSE(ended.active_after);
    EXPECT_FALSE(ended.restart_after);
    // Once the run itself ends, a settings commit enters the gate: the clear holds none of it.
    set_gate([](auto& gate) { gate.diagnostics_run_active = false; });
    EXPECT_TRUE(operation_gate::acquire_diagnostics_operation_gate(operation_gate::kSettingsLocked));
}

TEST_F(CacheClearBegin, ARefusedRecordAndAFailedSequenceEndInTheProgressAndTheStore) {
    const auto env = *cache_clear::resolve_cache_clear_environment();
    const auto state = cache_clear::cache_clear_state_path(env.roaming_app_data);
    // A previous worker that still runs: the test's parent.
    const auto parent = static_cast<std::uint32_t>(::getppid());
    cache_clear::Store store = cache_clear::new_cache_clear_store(env.user_sid);
    cache_clear::StoredOperation previous;
    previous.id = cache_clear::testing::kOldGeneration;
    previous.owner = cache_clear::ProcessOwner{{}, parent, (*cache_clear::read_cache_clear_process_identity(parent))->creation_time};
    previous.worker_active = true;
    previous.started_at = previous.updated_at = cache_clear::testing::time_text(9, {});
    store.operation = previous;
    cache_clear::testing::put_file(state, store.serialize());
    const std::string before = cache_clear::testing::file_bytes(state);
    Ended refused = run();
    EXPECT_EQ(refused.progress.error_code, std::optional<std::string>("metadata_failed"));
    EXPECT_EQ(refused.progress.detail, std::optional<std::string>("cache_clear_previous_worker_alive"));
    EXPECT_FALSE(refused.active_after);
    EXPECT_FALSE(refused.restart_after);
    EXPECT_EQ(cache_clear::testing::file_bytes(state), before);

    // Once that worker is gone the operation is recorded and its sequence's
    // failure lands in it, the worker ended.
    store.operation->worker_active = false;
    cache_clear::testing::put_file(state, store.serialize());
    Ended failed = run();
    EXPECT_EQ(failed.progress.error_code, std::optional<std::string>("cache_target_invalid"));
    const auto op = *cache_clear::read_cache_clear_state(env).value().store.operation;
    EXPECT_EQ(op.id, failed.progress.operation_id);
    EXPECT_EQ(op.phase, CacheClearPhase::Failed);
    EXPECT_EQ(op.error_code, std::optional<std::string>("cache_target_invalid"));
    EXPECT_FALSE(op.worker_active);
    EXPECT_FALSE(failed.active_after);
    EXPECT_FALSE(failed.restart_after);
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
