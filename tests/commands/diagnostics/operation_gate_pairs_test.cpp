// The operation gate in every order: five operations of the window (a full
// run, a proxy-only self test, a manual start, a cache clear, a connect
// toggle) each held while the next is asked for, through the entry each
// command's body goes through: the run's admission, the self-test command
// with its self test held, the manual start's worker on doubles (the
// recording then runs), the cache clear's start with its threads kept
// unrun (or its refusal before it began), the toggle's entry into the gate. Every ordered pair, a second of
// each included; the first keeps its hold whatever the second meets.
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/diagnostics/proxy_self_test_command.h"
#include "commands/shell/managed_states.h"
#include "services/cache_clear/operation/start_worker.h"
#include "services/cache_clear/progress/current_operation.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/diagnostics/manual_control/session_start.h"
#include "services/diagnostics/one_click/run_admission.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::diagnostics::gate_pairs_test {
namespace {

using Json = ::pyrrox::json::Value;
namespace md = manual_diagnostics;

enum class Op { FullRun, SelfTest, ManualStart, CacheClear, ConnectToggle };

const char* name_of(Op op) {
    switch (op) {
        case Op::FullRun: return "full run";
        case Op::SelfTest: return "self test";
        case Op::ManualStart: return "manual start";
        case Op::CacheClear: return "cache clear";
        case Op::ConnectToggle: return "connect toggle";
    }
    return "?";
}

constexpr const char* kAdmitted = "admitted";
// A second clear while one runs answers the running one's progress and starts nothing.
constexpr const char* kRunningClearAnswered = "the running clear answered";
// A clear its start refused: no operation, no thread, the refusal's code.
const std::string kRefusedBeforeItBegan = "refused before it began: ";

void reset_manual_session() {
    auto& state = md::store::process_session_state();
    {
        auto recorder = state.recorder.lock();
        state.cache.reset();
    }
    state.active.store(false);
    state.last_check_ms.store(0);
    if (auto paths = md::manual_diagnostic_session_paths()) {
        for (const platform::Path& path : *paths) std::filesystem::remove(path);
    }
}

class OperationGatePairs : public ::testing::Test {
protected:
    OperationGatePairs() {
        auto shared = shared_.lock();
        runtime_state::ProxyNode node;
        node.id = "n1";
        node.name = "Tokyo";
        (*shared)->nodes = {node};
        (*shared)->active_node_id = "n1";
        md::store::install_report_details_normalizer([](const Json& details) { return details; });
        reset();
    }
    ~OperationGatePairs() override {
        release_all();
        (void)md::store::flush_manual_diagnostic_events();
        reset();
    }

    static void reset() {
        reset_manual_session();
        *operation_gate::lock_diagnostics_operation_gate() = {};
    }

    // Asks for `op`; "admitted" (and held until release_all), or what refused it.
    std::string ask(Op op) {
        switch (op) {
            case Op::FullRun: return ask_full_run();
            case Op::SelfTest: return ask_self_test();
            case Op::ManualStart: return ask_manual_start();
            case Op::CacheClear: return ask_cache_clear();
            case Op::ConnectToggle: return ask_toggle();
        }
        return "?";
    }

    // Whether the held `op` still holds its mark in the gate.
    static bool holds(Op op) {
        const auto gate = *operation_gate::lock_diagnostics_operation_gate();
        switch (op) {
            case Op::FullRun: return gate.diagnostics_run_active;
            case Op::SelfTest: return gate.self_test_running;
            case Op::ManualStart: return gate.manual_diagnostics_running;
            case Op::CacheClear: return gate.cache_clear_active && gate.cache_clear_restart_pending;
            case Op::ConnectToggle: return gate.active_operations > 0;
        }
        return false;
    }

    std::string ask_full_run() {
        one_click::AdmissionChecks checks{[]() -> Result<void> { return {}; },
                                          []() -> Result<bool> { return md::current_manual_diagnostic_session(); }};
        auto mark = one_click::admit_diagnostic_run(checks);
        if (!mark) return mark.error();
        runs_.push_back(std::make_unique<one_click::DiagnosticRunMark>(std::move(*mark)));
        return kAdmitted;
    }

    // The command with its self test held until release_all.
    std::string ask_self_test() {
        auto started = std::make_shared<std::promise<void>>();
        std::future<void> running = started->get_future();
        std::shared_future<void> released = self_test_released_;
        SelfTestCommandSeams seams;
        seams.skip_network_gate = true;
        seams.run = [started, released](auto, auto, auto, auto) -> Result<Json> {
            started->set_value();
            released.wait();
            return Json{{"status", "pass"}};
        };
        auto answer = std::async(std::launch::async, [this, seams] {
            return run_proxy_only_self_test(app_, shared_, process_, ProxyOnlySelfTestOptions{}, seams);
        });
        for (int round = 0; round < 30'000; ++round) {
            if (running.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) {
                self_tests_.push_back(std::move(answer));
                return kAdmitted;
            }
            if (answer.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                auto result = answer.get();
                return result ? "ran without its hold" : result.error();
            }
        }
        return "the self test neither ran nor answered";
    }

    // The start's worker on doubles; once it answers, the session records.
    std::string ask_manual_start() {
        diagnostic_manual_control::StartServices services{
            time_,
            time_,
            [](std::string_view) -> Result<Json> { return Json{{"prepared", false}, {"active", false}}; },
            [](std::string_view) -> Result<Json> { return Json::object(); },
            [](platform::KnownFolder folder) { return platform::known_folder_path(folder); },
            [](std::string_view) -> Result<void> { return success(); },
            [](std::string_view) { return Json{{"prepared", true}}; },
            [] { return Json{{"checked", true}}; },
            [] { return std::optional<runtime_state::RuntimeView>(runtime_state::RuntimeView{}); },
            [] { return Json{{"schema", "manual-validation-v1"}}; },
            [] {},
            4242,
        };
        auto state = diagnostic_manual_control::start_manual_diagnostics_worker(services);
        if (!state) return state.error();
        manual_started_ = true;
        return kAdmitted;
    }

    // The start with its two threads kept, not run: what the start itself
    // decided. A claim it was refused ends the operation once its worker
    // runs, with the refusal as the detail.
    std::string ask_cache_clear() {
        auto slot_before = cache_clear_progress::lock_cache_clear_operation_slot().handle();
        const bool one_running =
            slot_before && cache_clear_progress::snapshot_cache_clear_progress(*slot_before).worker_active;
        const bool claimed_before = operation_gate::lock_diagnostics_operation_gate()->cache_clear_active;
        std::vector<std::function<void()>> bodies;
        cache_clear_operation::CacheClearStartParts parts;
        parts.clock = &time_;
        parts.sleeper = &time_;
        parts.publisher = [](const cache_clear_progress::CacheClearProgress&) {};
        parts.start_thread = [&bodies](std::string, std::function<void()> body) -> Result<void> {
            bodies.push_back(std::move(body));
            return success();
        };
        const auto started = cache_clear_operation::start_cache_clear_worker(
            clear_app_, cache_clear::CacheClearSource::Settings, false, parts);
        if (!started) {
            // Refused before it began: the slot as it was, no thread.
            const bool untouched =
                bodies.empty() && cache_clear_progress::lock_cache_clear_operation_slot().handle() == slot_before;
            return untouched ? kRefusedBeforeItBegan + started.error() : "a refused clear left an operation behind";
        }
        const auto& progress = *started;
        if (one_running) {
            return bodies.empty() && progress.operation_id == cache_clear_progress::snapshot_cache_clear_progress(*slot_before).operation_id
                       ? kRunningClearAnswered
                       : "a second clear was started";
        }
        if (!claimed_before && operation_gate::lock_diagnostics_operation_gate()->cache_clear_active) {
            clear_bodies_.insert(clear_bodies_.end(), bodies.begin(), bodies.end());
            return kAdmitted;
        }
        if (bodies.size() != 2u) return "the clear started no worker";
        bodies[1]();  // the worker, refused its claim, ends the operation
        const auto ended = cache_clear_progress::snapshot_cache_clear_progress(
            *cache_clear_progress::lock_cache_clear_operation_slot().handle());
        if (ended.phase != cache_clear::CacheClearPhase::Failed || ended.error_code != std::optional<std::string>("mutation_busy")) {
            return "the refused clear did not end as busy";
        }
        return ended.detail.value_or("");
    }

    std::string ask_toggle() {
        auto guard = operation_gate::acquire_diagnostics_operation_gate(operation_gate::kRuntimeIntentLocked);
        if (!guard) return guard.error();
        toggles_.push_back(std::move(*guard));
        return kAdmitted;
    }

    // Every hold given back as its operation's end gives it back.
    void release_all() {
        runs_.clear();
        self_test_release_.set_value();
        for (auto& answer : self_tests_) EXPECT_TRUE(answer.get());
        self_tests_.clear();
        self_test_release_ = {};
        self_test_released_ = self_test_release_.get_future().share();
        if (manual_started_) {
            // The stop clears the session's mark; the session itself is the test's to remove.
            operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = false;
            (void)md::store::flush_manual_diagnostic_events();
            reset_manual_session();
            manual_started_ = false;
        }
        clear_bodies_.clear();  // the kept worker, never run, gives its claim back
        if (auto handle = cache_clear_progress::lock_cache_clear_operation_slot().handle()) {
            if (cache_clear_progress::snapshot_cache_clear_progress(*handle).worker_active) {
                cache_clear_progress::finish_cache_clear_operation(*handle,
                                                                   cache_clear_progress::cache_clear_error("x", "ended"));
            }
        }
        for (auto& guard : toggles_) operation_gate::release_diagnostics_operation_gate(guard);
        toggles_.clear();
    }

    testing::TempMachine machine_;
    testing::FakeTime time_;
    testing::FakeDesktopShell shell_;
    ManagedStates states_;
    runtime_state::SharedState shared_;
    kernel_process::KernelProcessState process_;
    WorkerPool tasks_{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking_{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle app_{shell_, states_, tasks_, blocking_};
    cache_clear_operation::CacheClearApp clear_app_{shell_, std::make_shared<session_store::SessionState>(),
                                                    std::make_shared<kernel_process::KernelProcessState>()};

    std::vector<std::unique_ptr<one_click::DiagnosticRunMark>> runs_;
    std::promise<void> self_test_release_;
    std::shared_future<void> self_test_released_ = self_test_release_.get_future().share();
    std::vector<std::future<Result<Json>>> self_tests_;
    bool manual_started_ = false;
    std::vector<std::function<void()>> clear_bodies_;
    std::vector<operation_gate::OperationGateGuard> toggles_;
};

TEST_F(OperationGatePairs, EachOperationAskedWhileAnotherHoldsTheGateInBothOrders) {
    const std::string restart = "Client restart is in progress";
    const std::string self_test = "proxy-only self-test already running";
    const std::string clear_busy = "cache_clear_mutation_busy";
    const std::string intent_locked = "diagnostics_runtime_intent_locked";
    // What the second meets while the first holds the gate.
    const std::map<Op, std::map<Op, std::string>> expected = {
        {Op::FullRun,
         {{Op::FullRun, "diagnostics already running"},
          {Op::SelfTest, "diagnostics already running"},
          {Op::ManualStart,
           "one-click diagnostics are running; wait for completion before starting manual diagnostics"},
          // The run is asked to hand over at its next checkpoint.
          {Op::CacheClear, kAdmitted},
          {Op::ConnectToggle, intent_locked}}},
        {Op::SelfTest,
         {{Op::FullRun, self_test},
          {Op::SelfTest, self_test},
          {Op::ManualStart, self_test},
          {Op::CacheClear, clear_busy},
          {Op::ConnectToggle, kAdmitted}}},
        {Op::ManualStart,
         {{Op::FullRun, "manual diagnostics are active; stop manual diagnostics before running one-click diagnostics"},
          {Op::SelfTest,
           "manual diagnostics are active; stop manual diagnostics before running the proxy-only self-test"},
          {Op::ManualStart, "manual diagnostics already running"},
          // The recording would lose its client: refused before the clear begins.
          {Op::CacheClear, kRefusedBeforeItBegan + "cache_clear_manual_diagnostics_active"},
          {Op::ConnectToggle, kAdmitted}}},
        {Op::CacheClear,
         {{Op::FullRun, restart},
          {Op::SelfTest, restart},
          {Op::ManualStart, restart},
          {Op::CacheClear, kRunningClearAnswered},
          {Op::ConnectToggle, intent_locked}}},
        {Op::ConnectToggle,
         {{Op::FullRun, "runtime mutation in progress; retry diagnostics"},
          {Op::SelfTest, kAdmitted},
          {Op::ManualStart, kAdmitted},
          {Op::CacheClear, clear_busy},
          {Op::ConnectToggle, kAdmitted}}},
    };
    for (const auto& [first, row] : expected) {
        for (const auto& [second, meets] : row) {
            SCOPED_TRACE(std::string(name_of(second)) + " asked while a " + name_of(first) + " holds the gate");
            reset();
            ASSERT_EQ(ask(first), kAdmitted);
            ASSERT_TRUE(holds(first));
            EXPECT_EQ(ask(second), meets);
            EXPECT_TRUE(holds(first));
            release_all();
            const auto gate = *operation_gate::lock_diagnostics_operation_gate();
            EXPECT_FALSE(gate.cache_clear_active || gate.cache_clear_restart_pending || gate.diagnostics_run_active ||
                         gate.self_test_running || gate.manual_diagnostics_running || gate.manual_start_in_progress ||
                         gate.active_operations != 0)
                << "a hold outlived its operation";
        }
    }
}

}  // namespace
}  // namespace pyrrox::commands::diagnostics::gate_pairs_test
