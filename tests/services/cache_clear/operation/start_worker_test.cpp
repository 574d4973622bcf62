// The start of a cache-clear operation on the recording shell with a thread
// starter that keeps the bodies instead of running them: the new progress,
// the refusals while a worker runs or after an end that may not be retried,
// the retry after a failure, and a thread that cannot start.
#include "services/cache_clear/operation/start_worker.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/cache_clear/operation/begin_cache_clear.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_file.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::CacheClearPhase;
using cache_clear::CacheClearSource;
using cache_clear_progress::CacheClearProgress;

class CacheClearStart : public ::testing::Test {
protected:
    CacheClearStartParts parts() {
        CacheClearStartParts p;
        p.clock = &time;
        p.sleeper = &time;
        p.publisher = [this](const CacheClearProgress& copy) { published.push_back(copy); };
        p.start_thread = [this](std::string name, std::function<void()> body) -> Result<void> {
            if (refused == name) return fail("Resource temporarily unavailable");
            threads.emplace_back(std::move(name), std::move(body));
            return success();
        };
        return p;
    }
    CacheClearProgress start(CacheClearSource source, bool clear) {
        auto started = start_cache_clear_worker(app, source, clear, parts());
        EXPECT_TRUE(started) << started.error();
        return started ? *started : CacheClearProgress{};
    }
    std::shared_ptr<cache_clear_progress::CacheClearOperationHandle> current() {
        return cache_clear_progress::lock_cache_clear_operation_slot().handle();
    }
    std::vector<std::string> thread_names() const {
        std::vector<std::string> names;
        for (const auto& [name, body] : threads) names.push_back(name);
        return names;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeDesktopShell shell;
    pyrrox::testing::FakeTime time;
    CacheClearApp app{shell, std::make_shared<session_store::SessionState>(),
                      std::make_shared<kernel_process::KernelProcessState>()};
    std::vector<std::pair<std::string, std::function<void()>>> threads;
    std::optional<std::string> refused;
    std::vector<CacheClearProgress> published;
};

TEST_F(CacheClearStart, AStartRunsOneOperationAtATimeAndAFailedOneMayBeRetried) {
    const CacheClearProgress first = start(CacheClearSource::Settings, true);
    EXPECT_EQ(first.operation_id.size(), 36u);
    EXPECT_EQ(first.operation_id[14], '4');
    EXPECT_EQ(first.generation, 1u);
    EXPECT_EQ(first.revision, 1u);
    EXPECT_EQ(first.phase, CacheClearPhase::Preparing);
    EXPECT_TRUE(first.worker_active);
    EXPECT_FALSE(first.can_retry);
    EXPECT_TRUE(first.clear_program_routing);
    EXPECT_EQ(first.source, CacheClearSource::Settings);
    EXPECT_EQ(first.started_at, "2025-03-04T05:06:07+00:00");
    EXPECT_EQ(first.updated_at, first.started_at);
    EXPECT_EQ(thread_names(), (std::vector<std::string>{"cache-clear-observer", "cache-clear-worker"}));

    // While its worker runs, a start answers its progress and starts nothing.
    EXPECT_EQ(start(CacheClearSource::Tray, false), first);
    EXPECT_EQ(threads.size(), 2u);

    // A failure allows a retry: a new operation, the next generation.
    cache_clear_progress::finish_cache_clear_operation(*current(), cache_clear_progress::cache_clear_error("x", "y"));
    const CacheClearProgress second = start(CacheClearSource::Tray, false);
    EXPECT_NE(second.operation_id, first.operation_id);
    EXPECT_EQ(second.generation, 2u);
    EXPECT_EQ(second.revision, 1u);
    EXPECT_EQ(second.source, CacheClearSource::Tray);
    EXPECT_FALSE(second.clear_program_routing);
    EXPECT_EQ(threads.size(), 4u);

    // An end that may not be retried keeps its progress for every later start.
    auto ended = cache_clear_progress::change_cache_clear_progress(*current(), [](auto& stage) {
        stage.progress.worker_active = false;
        stage.progress.can_retry = false;
        return cache_clear_progress::CacheClearOutcome{};
    });
    ASSERT_TRUE(ended);
    const CacheClearProgress refused_end = cache_clear_progress::snapshot_cache_clear_progress(*current());
    EXPECT_EQ(start(CacheClearSource::Settings, true), refused_end);
    EXPECT_EQ(threads.size(), 4u);
}

TEST_F(CacheClearStart, AThreadThatCannotStartEndsTheOperationAsAFailedStart) {
    for (const std::string name : {"cache-clear-observer", "cache-clear-worker"}) {
        SCOPED_TRACE(name);
        refused = name;
        threads.clear();
        published.clear();
        const CacheClearProgress progress = start(CacheClearSource::Settings, false);
        EXPECT_EQ(progress.phase, CacheClearPhase::Failed);
        EXPECT_EQ(progress.error_code, std::optional<std::string>("worker_start_failed"));
        EXPECT_EQ(progress.detail, std::optional<std::string>("Resource temporarily unavailable"));
        EXPECT_FALSE(progress.worker_active);
        EXPECT_TRUE(progress.can_retry);
        EXPECT_EQ(progress.revision, 2u);
        ASSERT_FALSE(published.empty());
        EXPECT_EQ(published.back(), progress);
    }
    // The worker's failure came after the observer had started: it looks once and ends.
    ASSERT_EQ(thread_names(), std::vector<std::string>{"cache-clear-observer"});
    const auto sleeps_before = time.sleeps().size();
    threads[0].second();
    EXPECT_EQ(time.sleeps().size(), sleeps_before + 1);
}

// The gate is the clear's once the start has answered, before its worker
// has run: what is asked for next meets its flags. A refused claim ends the
// operation as soon as the worker runs, and a worker that never starts gives
// the claim back.
TEST_F(CacheClearStart, TheGateIsClaimedBeforeTheStartAnswers) {
    const auto gate = [] { return *operation_gate::lock_diagnostics_operation_gate(); };
    *operation_gate::lock_diagnostics_operation_gate() = {};
    const CacheClearProgress started = start(CacheClearSource::Settings, false);
    EXPECT_EQ(started.phase, CacheClearPhase::Preparing);
    EXPECT_TRUE(gate().cache_clear_active);
    EXPECT_TRUE(gate().cache_clear_restart_pending);
    ASSERT_EQ(threads.size(), 2u);
    // The kept worker, never run, holds the claim until it is dropped.
    threads.clear();
    EXPECT_EQ(gate(), operation_gate::DiagnosticsOperationGate{});
    cache_clear_progress::finish_cache_clear_operation(*current(), cache_clear_progress::cache_clear_error("x", "y"));

    // A mutation running: the claim is refused, and the operation ends busy
    // once its worker runs.
    operation_gate::lock_diagnostics_operation_gate()->active_operations = 1;
    const CacheClearProgress refused_start = start(CacheClearSource::Settings, false);
    EXPECT_EQ(refused_start.phase, CacheClearPhase::Preparing);
    EXPECT_FALSE(gate().cache_clear_active);
    ASSERT_EQ(thread_names(), (std::vector<std::string>{"cache-clear-observer", "cache-clear-worker"}));
    threads[1].second();
    const CacheClearProgress busy = cache_clear_progress::snapshot_cache_clear_progress(*current());
    EXPECT_EQ(busy.phase, CacheClearPhase::Failed);
    EXPECT_EQ(busy.error_code, std::optional<std::string>("mutation_busy"));
    EXPECT_EQ(busy.detail, std::optional<std::string>("cache_clear_mutation_busy"));
    EXPECT_TRUE(busy.can_retry);
    operation_gate::DiagnosticsOperationGate mutating;
    mutating.active_operations = 1;
    EXPECT_EQ(gate(), mutating);
    threads.clear();
    *operation_gate::lock_diagnostics_operation_gate() = {};

    // The worker's thread refused: the claim is given back with the start.
    refused = std::string(kWorkerThread);
    const CacheClearProgress failed = start(CacheClearSource::Settings, false);
    EXPECT_EQ(failed.error_code, std::optional<std::string>("worker_start_failed"));
    EXPECT_EQ(gate(), operation_gate::DiagnosticsOperationGate{});
}

// A manual session that records, or one being started, refuses the clear
// before it begins: the caller hears the refusal, and no operation takes the
// slot, no progress is published, no thread starts, nothing reaches the
// store and the gate stays as the session left it. The earlier operation
// stays the current one.
TEST_F(CacheClearStart, AClearAskedWhileARecordingRunsIsRefusedBeforeItBegins) {
    const auto gate = [] { return *operation_gate::lock_diagnostics_operation_gate(); };
    const auto env = cache_clear::resolve_cache_clear_environment();
    ASSERT_TRUE(env) << env.error();
    const CacheClearProgress earlier = start(CacheClearSource::Settings, false);
    threads.clear();
    cache_clear_progress::finish_cache_clear_operation(*current(), cache_clear_progress::cache_clear_error("x", "y"));
    const CacheClearProgress earlier_end = cache_clear_progress::snapshot_cache_clear_progress(*current());
    ASSERT_EQ(earlier_end.operation_id, earlier.operation_id);

    struct Row {
        const char* name;
        operation_gate::DiagnosticsOperationGate recording;
        bool resumed = false;
    };
    std::vector<Row> rows(3);
    rows[0].name = "a session recording";
    rows[0].recording.manual_diagnostics_running = true;
    rows[1].name = "a session being started";
    rows[1].recording.manual_diagnostics_running = rows[1].recording.manual_start_in_progress = true;
    // Read from disk after a relaunch: the store knows it, the gate's mark is clear.
    rows[2].name = "a session resumed in this window";
    rows[2].resumed = true;
    auto& session = manual_diagnostics::store::process_session_state();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        *operation_gate::lock_diagnostics_operation_gate() = row.recording;
        session.active.store(row.resumed);
        published.clear();
        for (const CacheClearSource source : {CacheClearSource::Settings, CacheClearSource::Tray}) {
            auto refused_start = start_cache_clear_worker(app, source, true, parts());
            ASSERT_FALSE(refused_start);
            EXPECT_EQ(refused_start.code(), kManualRecordingRunning);
            EXPECT_EQ(refused_start.error(), "cache_clear_manual_diagnostics_active");
        }
        EXPECT_TRUE(threads.empty());
        EXPECT_TRUE(published.empty());
        EXPECT_EQ(cache_clear_progress::snapshot_cache_clear_progress(*current()), earlier_end);
        EXPECT_EQ(gate(), row.recording);
        // Neither the state file nor its lock: the maintenance folder holds nothing.
        const platform::Path maintenance = cache_clear::cache_clear_state_path(env->roaming_app_data).parent_path();
        EXPECT_TRUE(!std::filesystem::exists(maintenance) || std::filesystem::is_empty(maintenance));
    }

    // The recording stopped: the next clear begins.
    *operation_gate::lock_diagnostics_operation_gate() = {};
    session.active.store(false);
    const CacheClearProgress next = start(CacheClearSource::Settings, false);
    EXPECT_EQ(next.phase, CacheClearPhase::Preparing);
    EXPECT_EQ(next.generation, earlier.generation + 1);
    EXPECT_TRUE(gate().cache_clear_active);
    threads.clear();
    EXPECT_EQ(gate(), operation_gate::DiagnosticsOperationGate{});
}

}  // namespace
}  // namespace pyrrox::cache_clear_operation
