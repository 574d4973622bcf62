#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/full_run.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/phase_collector_doubles.h"
#include "services/diagnostics/one_click/recording_host.h"
#include "services/diagnostics/one_click/run_continuation.h"
#include "services/diagnostics/one_click/runtime_state_files.h"
#include "services/diagnostics/one_click/temporary_connection.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/state/runtime_state_store/intent_update.h"

namespace pyrrox::one_click {
namespace connected_run_test {

using namespace testing_support;
using diagnostic_model::DiagnosticReport;
using json::Value;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyNode;

// The runtime host as the run sees it: at each start request it makes the
// snapshot follow the intent on disk, connected with a session while the
// intent wants running, off otherwise (unless told to do nothing).
class SimulatedHost : public test_support::RecordingHost {
public:
    std::function<Result<void>()> on_ensure;
    int ensures = 0;
    int refreshes = 0;
    Result<void> ensure_runtime_host_running() override {
        ++ensures;
        return on_ensure ? on_ensure() : Result<void>{};
    }
    void refresh_runtime_view() override { ++refreshes; }
};

class ConnectedRun : public RuntimeStateFiles {
protected:
    ConnectedRun() : proxy_only_(std::nullopt) {
        *operation_gate::lock_diagnostics_operation_gate() = {};
        ProxyNode n;
        n.id = "n1";
        n.name = "Tokyo";
        n.valid = true;
        n.url = kNodeUrl;
        (**host.shared.lock()).nodes = {n};
        host.on_ensure = [this] { return follow_intent(); };
    }
    ~ConnectedRun() override { *operation_gate::lock_diagnostics_operation_gate() = {}; }

    // The stand-in runtime host: the snapshot at the intent's revision.
    Result<void> follow_intent() {
        const RuntimeIntentV2 intent = intent_on_disk();
        EXPECT_TRUE(runtime_state_store::write_runtime_snapshot(
            paths().snapshot, intent.desired_running ? snapshot_at(intent.revision, RuntimeStatus::Connected, true)
                                                     : snapshot_at(intent.revision)));
        return {};
    }

    RunPhaseServices phase() {
        RunPhaseServices p;
        p.collectors = doubles.collectors();
        p.collectors.clock = &host.time;
        p.system_snapshot = [](const std::string& label, const std::optional<platform::Path>&, const Value& system) {
            return Value{{"residue", label}, {"system", system}};
        };
        p.stage = [this](const DiagnosticBaseline& b, const std::optional<ProxyNode>& node) {
            auto staged = stage_diagnostic_temporary_connection(b, node, host.time, host.time);
            if (after_stage) after_stage();
            return staged;
        };
        p.revocation.clock = &host.time;
        p.revocation.sleeper = &host.time;
        p.waits.handoff_requested = is_cache_clear_handoff_requested;
        p.waits.clock = &host.time;
        p.waits.sleeper = &host.time;
        p.after_connection = [this](DiagnosticRunState& run) {
            connection = run.connection;
            observations = run.observations;
            owned = run.owned_intent_revision;
            if (after_connection) after_connection(run);
        };
        return p;
    }

    OneClickServices services() {
        auto files = standard_short_report_files(host.time, host.time);
        return OneClickServices{
            AdmissionChecks{[] { return Result<void>{}; }, [] { return Result<bool>(false); }},
            [this] { return runtime_state_store::load_runtime_state(host.time, host.time); },
            [] { return std::optional<ProxyNode>(); },
            [](std::string_view) -> Result<Value> { return Value{{"active", true}}; },
            [this](std::string_view reason) -> Result<Value> {
                finishes.emplace_back(reason);
                revision_at_finish = intent_on_disk().revision;
                return Value{{"captured", true}};
            },
            files,
            [this, files](DiagnosticRunState& run) { return continue_full_diagnostics(run, host, phase(), files); },
        };
    }

    Result<DiagnosticReport> run(DiagnosticRunOptions options = {}) {
        return execute_full_diagnostics(std::move(options), host, services());
    }

    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& event : host.progress()) {
            std::string line = event["step"].get<std::string>() + "/" + event["status"].get<std::string>();
            if (event["message"].is_string()) line += " " + event["message"].get<std::string>();
            out.push_back(line);
        }
        return out;
    }

    // The user's intent back: the baseline's fields at `revision`.
    void expect_baseline_intent_at(std::uint64_t revision) {
        RuntimeIntentV2 expected = off_intent(revision);
        RuntimeIntentV2 actual = intent_on_disk();
        expected.updated_at = actual.updated_at;
        EXPECT_EQ(actual, expected);
    }

    ProxyOnlyVariable proxy_only_;
    SimulatedHost host;
    CollectorDoubles doubles;
    std::function<void()> after_stage;
    std::function<void(DiagnosticRunState&)> after_connection;
    std::optional<Value> connection;
    std::optional<Value> observations;
    std::optional<std::uint64_t> owned;
    std::vector<std::string> finishes;
    std::optional<std::uint64_t> revision_at_finish;
};

const std::vector<std::string> kBefore = {"start/running", "preflight/running", "public-ip-before/running"};

std::vector<std::string> with_before(std::vector<std::string> rest) {
    std::vector<std::string> all = kBefore;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST_F(ConnectedRun, FromOffItConnectsForTheRunThenGivesTheIntentBackAndWaitsForOff) {
    lay_down(off_intent(5), snapshot_at(5));
    auto answer = run();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "one-click diagnostics run is not available in this build");
    EXPECT_EQ(steps(), with_before({"connect/running 正在启动 TUN 与路由接管", "wait-connected/running",
                                    "wait-connected/done 运行态已进入接管状态"}));
    EXPECT_EQ(*connection, (Value{{"status", "connected"}, {"diagnosticOwnedIntentRevision", 6}, {"hostStartError", nullptr}}));
    EXPECT_EQ((*observations)["intent-staged"], (Value{{"ownedRevision", 6}}));
    EXPECT_EQ((*observations)["connection"], *connection);
    const Value& preflight = (*observations)["preflight"];
    EXPECT_EQ(preflight["residue"], (Value{{"residue", "before"}, {"system", preflight["system"]}}));
    EXPECT_EQ(preflight["system"]["from"], "system");
    EXPECT_EQ(preflight["publicIp"]["label"], "before-direct");

    // Given back at 7, the host made to follow it, the wait for Off matched at once.
    expect_baseline_intent_at(7);
    EXPECT_EQ(host.ensures, 2);
    EXPECT_EQ(host.refreshes, 2);
    EXPECT_EQ(loaded().runtime_status, RuntimeStatus::Off);
    EXPECT_EQ(finishes, std::vector<std::string>{"diagnostic-run-drop"});
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);
}

// Every branch of the connect decision, and the budget boundary before it.
TEST_F(ConnectedRun, TheConnectDecisionFollowsEligibilityBudgetAndBaseline) {
    struct Case {
        const char* what;
        RuntimeIntentV2 intent;
        RuntimeSnapshotV2 snapshot;
        bool allow;
        bool spend_budget;
        std::vector<std::string> steps;
        Value connection;
    };
    RuntimeIntentV2 running = off_intent(5);
    running.desired_running = true;
    const Value reused{{"status", "reused-existing-session"}};
    auto unchanged = [](const char* reason, const char* status, bool desired) {
        return Value{{"status", "skipped"},
                     {"reason", reason},
                     {"baselineRuntimeStatus", status},
                     {"baselineDesiredRunning", desired},
                     {"baselineSessionActive", false}};
    };
    const std::string deadline = "deadline/warn budgetMs=30000";
    const std::vector<Case> cases = {
        {"a session kept", running, snapshot_at(5, RuntimeStatus::Connected, true), true, false,
         with_before({"connect/done 诊断前已连接，保持当前会话"}), reused},
        {"a session kept, the budget spent", running, snapshot_at(5, RuntimeStatus::Connected, true), true, true,
         with_before({deadline, "connect/done 诊断前已连接，保持当前会话"}), reused},
        {"temporary connections not allowed", off_intent(5), snapshot_at(5), false, false,
         with_before({"connect/done 未改变诊断前运行意图：temporary-connection-disabled"}),
         unchanged("temporary-connection-disabled", "off", false)},
        {"a connection under way", running, snapshot_at(5, RuntimeStatus::Connecting), true, false,
         with_before({"connect/done 未改变诊断前运行意图：baseline-connection-transition-in-progress"}),
         unchanged("baseline-connection-transition-in-progress", "connecting", true)},
        {"the runtime not off", off_intent(5), snapshot_at(5, RuntimeStatus::Error), true, false,
         with_before({"connect/done 未改变诊断前运行意图：baseline-runtime-not-off"}),
         unchanged("baseline-runtime-not-off", "error", false)},
        {"eligible, the budget spent", off_intent(5), snapshot_at(5), true, true, with_before({deadline}),
         Value{{"status", "skipped"}}},
        {"not eligible, the budget spent", off_intent(5), snapshot_at(5), false, true, with_before({deadline}),
         Value{{"status", "skipped"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.events.clear();
        connection.reset();
        lay_down(c.intent, c.snapshot);
        const std::string intent_before = intent_text();
        doubles.panicking.clear();
        // The DNS collector of the before phase takes the whole budget.
        DiagnosticRunOptions options;
        options.allow_temporary_connection = c.allow;
        options.timeout_seconds = 0;
        auto services_now = services();
        auto spend = c.spend_budget;
        services_now.after_start = [this, spend, files = services_now.files](DiagnosticRunState& run) {
            auto p = phase();
            if (spend) {
                p.collectors.dns_debug = [this] {
                    host.time.advance(std::chrono::seconds(30));
                    return Value::object();
                };
            }
            return continue_full_diagnostics(run, host, p, files);
        };
        auto answer = execute_full_diagnostics(options, host, services_now);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kRunNotAvailable);
        EXPECT_EQ(steps(), c.steps);
        ASSERT_TRUE(connection);
        EXPECT_EQ(*connection, c.connection);
        EXPECT_EQ((*observations)["connection"], c.connection);
        EXPECT_FALSE(observations->contains("intent-staged"));
        EXPECT_EQ(intent_text(), intent_before);
        EXPECT_EQ(host.ensures, 0);
    }
    const auto events = host.progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3]["label"], "诊断采集预算已耗尽，提前进入报告与恢复");
    EXPECT_EQ(events[3]["current"], 11);
}

TEST_F(ConnectedRun, AStagingOrAWaitThatFailsIsRecordedAndTheRunGoesOn) {
    // No current node: staging refuses before touching the intent.
    lay_down(off_intent(5), snapshot_at(5));
    (**host.shared.lock()).nodes.clear();
    ASSERT_EQ(run().error(), kRunNotAvailable);
    EXPECT_EQ(steps(), with_before({"connect/running 正在启动 TUN 与路由接管",
                                    "connect/failed frozen active node context is unavailable"}));
    EXPECT_EQ(*connection, (Value{{"status", "failed"}, {"error", "frozen active node context is unavailable"}}));
    EXPECT_EQ(intent_on_disk().revision, 5u);

    // The host does not start: the wait runs out the budget, the intent is still given back.
    ProxyNode n;
    n.id = "n1";
    n.valid = true;
    n.url = kNodeUrl;
    (**host.shared.lock()).nodes = {n};
    host.events.clear();
    host.on_ensure = [] { return Result<void>(fail("runtime host unavailable")); };
    ASSERT_EQ(run().error(), kRunNotAvailable);
    EXPECT_EQ(steps(), with_before({"connect/running 正在启动 TUN 与路由接管", "wait-connected/running",
                                    "wait-connected/failed timed out waiting for diagnostic runtime state"}));
    EXPECT_EQ((*connection)["status"], "failed");
    EXPECT_EQ((*connection)["error"], "timed out waiting for diagnostic runtime state");
    EXPECT_EQ((*connection)["hostStartError"], "runtime host unavailable");
    EXPECT_EQ((*connection)["diagnosticOwnedIntentRevision"], 6);
    EXPECT_EQ((*connection)["trace"]["status"], "timeout");
    expect_baseline_intent_at(7);
}

TEST_F(ConnectedRun, AStillOwnedRewriteAfterStagingIsWaitedForAsTheRunsOwnConnection) {
    lay_down(off_intent(5), snapshot_at(5));
    // The settings move on once the host starts: the same connection at 7, settings 8.
    host.on_ensure = [this] {
        if (host.ensures == 1) {
            EXPECT_TRUE(runtime_state_store::rewrite_runtime_intent(
                6, [](RuntimeIntentV2& intent) { intent.settings_revision = 8; }, host.time, host.time));
        }
        return follow_intent();
    };
    ASSERT_EQ(run().error(), kRunNotAvailable);
    EXPECT_EQ(owned, 7u);
    EXPECT_EQ((*connection)["status"], "connected");
    // Given back over the run's own rewrite, the newer settings kept.
    RuntimeIntentV2 expected = off_intent(8);
    expected.settings_revision = 8;
    RuntimeIntentV2 actual = intent_on_disk();
    expected.updated_at = actual.updated_at;
    EXPECT_EQ(actual, expected);

    // Any other move of the revision still ends the wait.
    lay_down(off_intent(5), snapshot_at(5));
    host.events.clear();
    host.on_ensure = [this] {
        if (host.ensures == 3) {
            EXPECT_TRUE(runtime_state_store::rewrite_runtime_intent(
                6, [](RuntimeIntentV2& intent) { intent.proxy_mode = ProxyMode::Global; }, host.time, host.time));
        }
        return follow_intent();
    };
    ASSERT_EQ(run().error(), kRunNotAvailable);
    EXPECT_EQ(owned, 6u);
    EXPECT_EQ((*connection)["status"], "failed");
    EXPECT_EQ((*connection)["trace"]["status"], "concurrent-change");
    EXPECT_EQ(intent_on_disk().revision, 7u);  // the user's change kept
    EXPECT_EQ(intent_on_disk().proxy_mode, ProxyMode::Global);
}

TEST_F(ConnectedRun, ARunThatUnwindsAfterTheConnectPhaseGivesTheIntentBackBeforeTheCaptureEnds) {
    lay_down(off_intent(5), snapshot_at(5));
    after_connection = [](DiagnosticRunState&) { throw std::runtime_error("collection failed"); };
    EXPECT_THROW((void)run(), std::runtime_error);
    EXPECT_EQ(owned, 6u);
    expect_baseline_intent_at(7);
    EXPECT_EQ(finishes, std::vector<std::string>{"diagnostic-run-drop"});
    EXPECT_EQ(revision_at_finish, 7u);
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);
}

TEST_F(ConnectedRun, AHandoffAfterStagingGivesTheIntentBackInItsReport) {
    lay_down(off_intent(5), snapshot_at(5));
    after_stage = [] { operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = true; };
    auto report = run();
    ASSERT_TRUE(report) << report.error();
    const Value& details = report->sections.at(0).items.at(0).details;
    EXPECT_EQ(details["stage"], "intent-staged");
    EXPECT_EQ(details["observations"]["temporaryIntentRevocation"]["status"], "intent-restored");
    EXPECT_EQ(details["observations"]["temporaryIntentRevocation"]["intentRevisionAfter"], 7);
    expect_baseline_intent_at(7);
    EXPECT_EQ(host.ensures, 0);
    EXPECT_EQ(finishes, std::vector<std::string>{"cache-clear-handoff"});
}

TEST_F(ConnectedRun, AHandoffDuringTheConnectedWaitCancelsItAndHandsOffAtTheConnection) {
    lay_down(off_intent(5), snapshot_at(5));
    host.on_ensure = [] {
        operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = true;
        return Result<void>{};
    };
    auto report = run();
    ASSERT_TRUE(report) << report.error();
    const Value& details = report->sections.at(0).items.at(0).details;
    EXPECT_EQ(details["stage"], "connection");
    EXPECT_EQ(details["observations"]["connection"]["error"], "diagnostic state wait cancelled by cache clear");
    EXPECT_EQ(details["observations"]["connection"]["trace"]["status"], "cancelled-by-cache-clear");
    EXPECT_EQ(details["observations"]["temporaryIntentRevocation"]["status"], "intent-restored");
    expect_baseline_intent_at(7);
}

}  // namespace connected_run_test
}  // namespace pyrrox::one_click
