/*
 * Drives whole one-click diagnostics runs, from admission to the answer, over real intent and
 * snapshot files with a simulated host, collectors, probes and clock. ConnectedRun::run enters
 * execute_full_diagnostics, whose after_start service leads to continue_and_keep, which runs the
 * phases and copies the evidence into end. The intent revision ties the parts together: from a
 * baseline at 5, staging writes 6 and giving the intent back writes 7, while the host copies each
 * into the snapshot that the waits poll. Tests lay down the files first, then compare the progress
 * steps, the kept evidence and the intent left on disk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/full_run.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/phase_collector_doubles.h"
#include "services/diagnostics/one_click/probe_doubles.h"
#include "services/diagnostics/one_click/recording_host.h"
#include "services/diagnostics/one_click/run_continuation.h"
#include "services/diagnostics/one_click/runtime_state_files.h"
#include "services/diagnostics/one_click/temporary_connection.h"
#include "platform/files.h"
#include "services/diagnostics/assembly/report_with_fallback.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/one_click/closing_stretch.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/kernel/security_posture/security_posture.h"
#include "services/state/runtime_state_store/intent_update.h"

namespace pyrrox::one_click {
namespace connected_run_test {

using namespace testing_support;
using namespace std::chrono_literals;
using diagnostic_model::DiagnosticReport;
using json::Value;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyNode;

// The runtime host as the run sees it: at each start request it makes the
// snapshot follow the intent on disk, connected with a session while the
// intent wants running, off otherwise (unless told to do nothing).
class SimulatedHost : public test_support::RecordingHost {
public:
    // Runs after the counter has gone up, so a handler can tell the start that connects, 1, from
    // the one that follows the given-back intent, 2.
    std::function<Result<void>()> on_ensure;
    // Counts over the life of the fixture, not per run: in a test with two full runs, the second
    // one's first start is number 3 unless the test sets this back to 0.
    int ensures = 0;
    int refreshes = 0;
    // With no handler the start succeeds and leaves the snapshot as it was.
    Result<void> ensure_runtime_host_running() override {
        ++ensures;
        return on_ensure ? on_ensure() : Result<void>{};
    }
    Result<void> refresh_runtime_view() override {
        ++refreshes;
        return {};
    }
};

class ConnectedRun : public RuntimeStateFiles {
protected:
    // The operation gate is shared outside the fixture, so it is cleared here and again in the
    // destructor. A cancel request left by one test would turn the next run into a handoff.
    ConnectedRun() : proxy_only_(std::nullopt) {
        *operation_gate::lock_diagnostics_operation_gate() = {};
        // Staging needs a current node. Without this entry it refuses, which one test brings about
        // by clearing the list.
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
        // The snapshot takes over the intent's revision because the waits look for the state at
        // the revision they own. A staged intent at 6 gives a connected snapshot at 6, and the
        // restored one at 7 gives an Off snapshot at 7.
        const RuntimeIntentV2 intent = intent_on_disk();
        EXPECT_TRUE(runtime_state_store::write_runtime_snapshot(
            paths().snapshot, intent.desired_running ? snapshot_at(intent.revision, RuntimeStatus::Connected, true)
                                                     : snapshot_at(intent.revision)));
        return {};
    }

    // The run's evidence as it stood at its end.
    struct EndOfRun {
        // Held as copies, because run() returns just the report and the run's own state is out of
        // a test's reach by then.
        Value observations;
        Value restoration;
        Value network_recovery;
        Value throughput;
        Value media;
        Value system_takeover_wait;
        Value system_after;
        bool timed_out = false;
        // Names the checkpoint where the spent budget was noticed, which can come after the step
        // that spent it: a connect wait that uses up the time is reported under "runtime-after".
        std::optional<std::string> timed_out_stage;
        std::optional<std::uint64_t> disconnect_command_ms;
        // Empty when the run did not wait for Off. That is different from 0, which is a wait that
        // matched before the simulated clock moved.
        std::optional<std::uint64_t> wait_for_off_ms;
        bool restored = false;
    };

    // Builds the services for everything after the start of a run. It returns a fresh value on
    // each call, so a test can replace single members for one run without touching the next.
    RunPhaseServices phase() {
        RunPhaseServices p;
        p.collectors = doubles.collectors();
        // The collectors share the host's clock with the waits and the revocation, so advancing
        // host.time inside one service spends the budget of the run.
        p.collectors.clock = &host.time;
        // The runtime as the files say: its node and whether a session is up.
        p.collectors.runtime_snapshot = [this](const std::string& label) {
            // Reads the files at the moment of the call, so the records follow the run: the
            // session is up under "after-connect" and gone under "final". A load that fails
            // becomes a record with its error and does not end the run.
            auto state = runtime_state_store::load_runtime_state(host.time, host.time);
            if (!state) return Value{{"label", label}, {"snapshotError", state.error()}};
            return Value{{"label", label},
                         {"activeNodeId", json::or_null(state->active_node_id)},
                         {"sessionActive", state->session_active}};
        };
        // The tag "tun-in" matters: the takeover wait's expected name is read from the inbound
        // with that tag, so these two values decide what it waits for.
        p.kernel_config = [] {
            return Value{{"inbounds", Value::array({Value{{"tag", "tun-in"}, {"tunName", "pyrrox-tun"}}})}};
        };
        p.probes = probes.bind(host, pool);
        // The deadline is noted before the error is looked at, so a failing check is counted too
        // and an empty list means the check was not called.
        p.closing.validate_posture = [this](const std::optional<platform::Path>&,
                                            std::chrono::nanoseconds deadline) -> Result<security_posture::SecurityPosture> {
            posture_deadlines.push_back(deadline);
            if (posture_error) return fail(*posture_error);
            security_posture::SecurityPosture posture;
            posture.checked_at = "2025-03-04T05:06:07+00:00";
            return posture;
        };
        // The error path lets a test see which record takes the place of a trace that could not be
        // read.
        p.closing.attempt_trace = [this]() -> Result<Value> {
            if (attempt_trace_error) return fail(*attempt_trace_error);
            return Value{{"historyCount", 2}, {"attempts", Value::array({1, 2})}};
        };
        p.closing.launch_audit = [] { return Value{{"from", "launch-audit"}}; };
        p.closing.session_trace = [] { return Value{{"from", "session-trace"}}; };
        p.closing.cache_clear = [] { return Value{{"from", "cache-clear"}}; };
        // Keeps the runner input and writes no file. A value in document therefore shows that the
        // run got as far as the report build.
        p.closing.build_report = [this](Value handed) {
            document = handed;
            DiagnosticReport report;
            report.report_path = "/downloads/Pyrrox-Diagnostics/pyrrox-diagnostics-run.txt";
            return report;
        };
        // Wraps the system value it was handed, so a test can see that the residue snapshot was
        // built on the system snapshot of its own phase.
        p.system_snapshot = [](const std::string& label, const std::optional<platform::Path>&, const Value& system) {
            return Value{{"residue", label}, {"system", system}};
        };
        // The staging is the real one, working on the intent file. The hook then runs in the gap
        // after the intent was written and before the host is asked to start.
        p.stage = [this](const DiagnosticBaseline& b, const std::optional<ProxyNode>& node) {
            auto staged = stage_diagnostic_temporary_connection(b, node, host.time, host.time);
            if (after_stage) after_stage();
            return staged;
        };
        // Clock and sleeper are the same object, so sleeping moves the time that the deadline is
        // measured with, and a wait of 90 seconds runs out without real waiting.
        p.revocation.clock = &host.time;
        p.revocation.sleeper = &host.time;
        // The real check, reading the operation gate. A test asks for a handoff by setting
        // diagnostics_cancel_requested there.
        p.waits.handoff_requested = is_cache_clear_handoff_requested;
        p.waits.clock = &host.time;
        p.waits.sleeper = &host.time;
        // The values are copied before the test's hook is called, because the hook may throw and
        // the test still wants to read them.
        p.after_connection = [this](DiagnosticRunState& run) {
            connection = run.connection;
            observations = run.observations;
            owned = run.owned_intent_revision;
            if (after_connection) after_connection(run);
        };
        return p;
    }

    // Services for a run that is admitted at once. Tests that need other phases replace
    // after_start on the returned value and usually call continue_and_keep from there, so that end
    // and document are still filled.
    OneClickServices services() {
        auto files = standard_short_report_files(host.time, host.time);
        // The list below is positional and has to follow the member order of OneClickServices. The
        // file services are copied into the last lambda because this local is gone when the
        // function returns.
        return OneClickServices{
            AdmissionChecks{[] { return Result<void>{}; }, [] { return Result<bool>(false); }},
            [this] { return runtime_state_store::load_runtime_state(host.time, host.time); },
            [] { return std::optional<ProxyNode>(); },
            [](std::string_view) -> Result<Value> { return Value{{"active", true}}; },
            [this](std::string_view reason) -> Result<Value> {
                // Notes the intent's revision along with the reason, which lets a test prove that
                // the intent was given back before the log capture ended.
                finishes.emplace_back(reason);
                revision_at_finish = intent_on_disk().revision;
                return Value{{"captured", true}};
            },
            files,
            [this, files](DiagnosticRunState& run) { return continue_and_keep(run, phase(), files); },
        };
    }

    Result<DiagnosticReport> continue_and_keep(DiagnosticRunState& run, const RunPhaseServices& p,
                                               const ShortReportFiles& files) {
        // Cleared first, since a test may run more than once and a handoff must not appear to have
        // reached the report build on the strength of an earlier run.
        document.reset();
        // If this throws, end keeps what it held before, so a test of an unwinding run has to look
        // at the values kept by the after-connection hook.
        auto answer = continue_full_diagnostics(run, host, p, files);
        // The evidence moved into the document when the run got that far.
        auto from = [&](const char* key, const Value& kept) { return document ? (*document)[key] : kept; };
        // Positional as well: the order must match the members of EndOfRun. Five of the values go
        // through the lookup above, which prefers the document; the others are read from the run
        // itself.
        end = EndOfRun{run.observations,
                       run.restoration,
                       from("recoveryResult", run.network_recovery),
                       from("throughputProbe", run.throughput),
                       from("mediaAbTest", run.media),
                       from("systemTakeoverWait", run.system_takeover_wait),
                       from("systemSnapshotAfter", run.system_after),
                       run.budget_exhausted,
                       run.timed_out_stage,
                       run.disconnect_command_ms,
                       run.wait_for_off_ms,
                       run.temporary_intent_restored};
        return answer;
    }

    // The default options allow a temporary connection and give a budget of 90 seconds; the tests
    // that pass no options build on both.
    Result<DiagnosticReport> run(DiagnosticRunOptions options = {}) {
        return execute_full_diagnostics(std::move(options), host, services());
    }

    // The first `n` steps.
    std::vector<std::string> head(std::size_t n) const {
        auto all = steps();
        // The size is checked first because resize would fill a short list with empty strings and
        // blur the difference a failing test prints.
        if (all.size() > n) all.resize(n);
        return all;
    }

    // Turns each progress event into "step/status", followed by a blank and the message if there
    // is one, as in "deadline/warn budgetMs=30000".
    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& event : host.progress()) {
            std::string line = event["step"].get<std::string>() + "/" + event["status"].get<std::string>();
            if (event["message"].is_string()) {
                // The timings of the last message are no test's business; the rest is.
                std::string message = event["message"].get<std::string>();
                // Cuts from the first mark up to the second and keeps the second. A message ending
                // in "；renderMs=12 timedOut=true" is left with " timedOut=true", so run times
                // cannot upset a comparison.
                const auto from = message.find("；renderMs=");
                const auto to = message.find(" timedOut=");
                if (from != std::string::npos && to != std::string::npos) message.erase(from, to - from);
                line += " " + message;
            }
            out.push_back(line);
        }
        return out;
    }

    // The user's intent back: the baseline's fields at `revision`.
    void expect_baseline_intent_at(std::uint64_t revision) {
        // The revision is given by the caller because giving the intent back is a new write, not a
        // return to the old number. The update time is copied from the file, since it is no part
        // of what must match.
        RuntimeIntentV2 expected = off_intent(revision);
        RuntimeIntentV2 actual = intent_on_disk();
        expected.updated_at = actual.updated_at;
        EXPECT_EQ(actual, expected);
    }

    ProxyOnlyVariable proxy_only_;
    SimulatedHost host;
    CollectorDoubles doubles;
    WorkerPool pool{PoolPolicy{"connected-run-test", 1, 2, 0, 1000ms}};
    test_support::ProbeDoubles probes;
    // Empty until continue_full_diagnostics has come back once; tests read it after they have
    // checked the answer.
    std::optional<EndOfRun> end;
    std::vector<std::chrono::nanoseconds> posture_deadlines;
    // Setting this or the next one before run() makes that collector fail with the given text.
    std::optional<std::string> posture_error;
    std::optional<std::string> attempt_trace_error;
    std::optional<Value> document;  // the runner input handed to the report build
    std::function<void()> after_stage;
    std::function<void(DiagnosticRunState&)> after_connection;
    // This and the next two hold the state right after the connect phase, while end holds the
    // state at the finish. The observations in particular have fewer entries here.
    std::optional<Value> connection;
    std::optional<Value> observations;
    std::optional<std::uint64_t> owned;
    // One entry for each ended capture, in order, so comparing with a list of one also proves that
    // the capture was not ended twice.
    std::vector<std::string> finishes;
    std::optional<std::uint64_t> revision_at_finish;
};

// Has to equal the path that build_report in phase() puts into its report, since the tests compare
// the run's answer with it.
constexpr const char* kReportPath = "/downloads/Pyrrox-Diagnostics/pyrrox-diagnostics-run.txt";

// The report's path, or the run's text.
std::string answer_of(const Result<DiagnosticReport>& answer) {
    // Folds both outcomes into one string, so a comparison that fails prints the error text of the
    // run.
    return answer ? answer->report_path : "error: " + answer.error();
}

const std::vector<std::string> kBefore = {"start/running", "preflight/running", "public-ip-before/running"};

std::vector<std::string> with_before(std::vector<std::string> rest) {
    std::vector<std::string> all = kBefore;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// The exit step ends in "warn" even on a good run, because the records of the egress double carry
// no status and so count as nothing asked. The traffic step starts before the exit step closes.
const std::vector<std::string> kProbed = {"runtime-after/running", "throughput/running 正在经当前节点执行有界 TCP 下载采样",
                                          "throughput/done 平均下载能力 37.46 Mbps", "public-ip-after/running",
                                          "traffic/running", "public-ip-after/warn"};

// Joins two step lists. Nested calls work from the inside out, so the innermost head is the
// earliest part of the run.
std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The closing stretch's events after a run within its budget, and after one that ran out.
const std::vector<std::string> kClosed = {"final-snapshot/running", "report/running", "report/done",
                                          "done/done 报告已生成"};
// A run that was out of time still writes its report, but its last event warns and names the path
// and the flag.
const std::vector<std::string> kClosedTimedOut = {
    "final-snapshot/running", "report/running", "report/done",
    std::string("done/warn 报告已生成：") + kReportPath + " timedOut=true"};

// The plain full path, traced by revision: the baseline is at 5, the staged intent at 6 and the
// given-back one at 7. Later tests change one thing in this sequence.
TEST_F(ConnectedRun, FromOffItConnectsMeasuresCollectsThenGivesTheIntentBackAndWaitsForOff) {
    lay_down(off_intent(5), snapshot_at(5));
    ASSERT_EQ(answer_of(run()), kReportPath);
    EXPECT_EQ(steps(), then(with_before({"connect/running 正在启动 TUN 与路由接管", "wait-connected/running",
                                         "wait-connected/done 运行态已进入接管状态"}),
                            then(then(kProbed, {"recovery/running", "recovery/done 临时连接已清理"}), kClosed)));
    EXPECT_EQ(*connection, (Value{{"status", "connected"}, {"diagnosticOwnedIntentRevision", 6}, {"hostStartError", nullptr}}));
    EXPECT_EQ((*observations)["intent-staged"], (Value{{"ownedRevision", 6}}));
    EXPECT_EQ((*observations)["connection"], *connection);
    const Value& preflight = (*observations)["preflight"];
    EXPECT_EQ(preflight["residue"], (Value{{"residue", "before"}, {"system", preflight["system"]}}));
    EXPECT_EQ(preflight["system"]["from"], "system");
    EXPECT_EQ(preflight["publicIp"]["label"], "before-direct");

    // Measured through the connection, the node the baseline's.
    ASSERT_EQ(probes.calls.size(), 2u);
    EXPECT_EQ(probes.calls[0].node_id, "n1");
    EXPECT_EQ(end->throughput, probes.throughput_value);
    EXPECT_EQ(end->media, probes.media_value);
    const Value& measured = end->observations["throughput"];
    EXPECT_EQ(measured["runtime"], (Value{{"label", "after-connect"}, {"activeNodeId", "n1"}, {"sessionActive", true}}));
    EXPECT_EQ(measured["kernelConfig"]["inbounds"][0]["tunName"], "pyrrox-tun");

    // The connected machine: the takeover wait for the configuration's TUN name.
    EXPECT_EQ(end->system_takeover_wait["expectedTunName"], "pyrrox-tun");
    EXPECT_EQ(end->system_takeover_wait["from"], "takeover");
    const Value& before_recovery = end->observations["before-recovery"];
    EXPECT_EQ(before_recovery["ownedRevision"], 6);
    EXPECT_EQ(before_recovery["publicIpProxy"]["label"], "after-local-proxy");
    EXPECT_EQ(before_recovery["publicIpv6"]["label"], "after-ipv6-direct");
    EXPECT_EQ(before_recovery["traffic"]["from"], "traffic");
    EXPECT_EQ(before_recovery["system"], end->system_after);
    EXPECT_EQ(before_recovery["residue"], (Value{{"residue", "after-connect"}, {"system", end->system_after}}));

    // Given back at 7, the host made to follow it, the wait for Off matched at once.
    expect_baseline_intent_at(7);
    EXPECT_TRUE(end->restored);
    // One start to bring the connection up and one to make the host follow the intent that was
    // given back.
    EXPECT_EQ(host.ensures, 2);
    EXPECT_EQ(host.refreshes, 3);
    EXPECT_EQ(loaded().runtime_status, RuntimeStatus::Off);
    // Both times are present but 0, since nothing in this run moves the simulated clock between
    // the command and the matching snapshot.
    EXPECT_EQ(end->disconnect_command_ms, 0u);
    EXPECT_EQ(end->wait_for_off_ms, 0u);
    const Value& record = end->network_recovery;
    EXPECT_EQ(record["status"], "restored");
    EXPECT_EQ(record["restoredIntentRevision"], 7);
    EXPECT_EQ(record["hostStartError"], nullptr);
    EXPECT_EQ(record["refreshBeforeWaitError"], nullptr);
    EXPECT_EQ(record["refreshAfterWaitError"], nullptr);
    EXPECT_EQ(record["waitTrace"]["status"], "matched");
    // Each record holds the other; the observations hold what the records hold.
    EXPECT_EQ(end->restoration["status"], "intent-restored");
    EXPECT_EQ(end->restoration["networkRecovery"], record);
    EXPECT_EQ(record["selectionRestoration"]["status"], "intent-restored");
    // The nesting stops after one level. The copy inside the recovery record is without the
    // recovery record, or the two would have to contain each other without end.
    EXPECT_FALSE(record["selectionRestoration"].contains("networkRecovery"));
    EXPECT_EQ(end->observations["restoration"], record["selectionRestoration"]);
    EXPECT_EQ(end->observations["after-recovery"], record);
    // The reason tells how the capture ended: this one stands for a run that reached its report,
    // while a handoff and an unwinding run leave other texts.
    EXPECT_EQ(finishes, std::vector<std::string>{"automatic-full-diagnostics-report"});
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
    // Desired running at revision 5, used both with a connected snapshot and with one still
    // connecting, so the snapshot decides between keeping the session and leaving a transition
    // alone.
    RuntimeIntentV2 running = off_intent(5);
    running.desired_running = true;
    const Value reused{{"status", "reused-existing-session"}};
    // The record of a connection left alone because of the baseline. It names the reason and the
    // state that led to it; a connect phase skipped for lack of time has the bare status instead.
    auto unchanged = [](const char* reason, const char* status, bool desired) {
        return Value{{"status", "skipped"},
                     {"reason", reason},
                     {"baselineRuntimeStatus", status},
                     {"baselineDesiredRunning", desired},
                     {"baselineSessionActive", false}};
    };
    const std::string deadline = "deadline/warn budgetMs=30000";
    // After the connect phase: measured when a session is up, skipped otherwise.
    const std::vector<std::string> measured = kProbed;
    // Without a session the throughput step is announced and then closed as skipped, but the exit
    // probes and the traffic step still run.
    const std::vector<std::string> unconnected = {
        "runtime-after/running", "throughput/running 正在经当前节点执行有界 TCP 下载采样",
        "throughput/done 当前运行态未连接，已跳过 TCP 下载能力采样", "public-ip-after/running", "traffic/running",
        "public-ip-after/warn"};
    // The deadline event appears here a second time, after the one in the preflight. The exit and
    // traffic steps then go straight to "warn" with no "running" event before them.
    const std::vector<std::string> spent = {
        "runtime-after/running", deadline, "throughput/running 正在经当前节点执行有界 TCP 下载采样",
        "throughput/done 诊断采集预算已耗尽，已跳过 TCP 下载能力采样",
        "public-ip-after/warn 采集预算已耗尽，跳过连接后出口探测", "traffic/warn 采集预算已耗尽，跳过剩余网络探测"};
    // A kept session is recognised even with the budget spent. The last two rows differ in whether
    // a temporary connection is allowed and still give the same record, so the budget is what
    // decides there.
    const std::vector<Case> cases = {
        {"a session kept", running, snapshot_at(5, RuntimeStatus::Connected, true), true, false,
         then(with_before({"connect/done 诊断前已连接，保持当前会话"}), then(measured, kClosed)), reused},
        {"a session kept, the budget spent", running, snapshot_at(5, RuntimeStatus::Connected, true), true, true,
         then(with_before({deadline, "connect/done 诊断前已连接，保持当前会话"}), then(spent, kClosedTimedOut)), reused},
        {"temporary connections not allowed", off_intent(5), snapshot_at(5), false, false,
         then(with_before({"connect/done 未改变诊断前运行意图：temporary-connection-disabled"}),
              then(unconnected, kClosed)),
         unchanged("temporary-connection-disabled", "off", false)},
        {"a connection under way", running, snapshot_at(5, RuntimeStatus::Connecting), true, false,
         then(with_before({"connect/done 未改变诊断前运行意图：baseline-connection-transition-in-progress"}),
              then(unconnected, kClosed)),
         unchanged("baseline-connection-transition-in-progress", "connecting", true)},
        {"the runtime not off", off_intent(5), snapshot_at(5, RuntimeStatus::Error), true, false,
         then(with_before({"connect/done 未改变诊断前运行意图：baseline-runtime-not-off"}), then(unconnected, kClosed)),
         unchanged("baseline-runtime-not-off", "error", false)},
        {"eligible, the budget spent", off_intent(5), snapshot_at(5), true, true,
         then(with_before({deadline}), then(spent, kClosedTimedOut)), Value{{"status", "skipped"}}},
        {"not eligible, the budget spent", off_intent(5), snapshot_at(5), false, true,
         then(with_before({deadline}), then(spent, kClosedTimedOut)), Value{{"status", "skipped"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Host and fixture are shared by the rows, so the events and the kept connection of the
        // row before are dropped. Otherwise the check that a connection was recorded could pass on
        // old data.
        host.events.clear();
        connection.reset();
        lay_down(c.intent, c.snapshot);
        // Kept as text, so the comparison after the run also notices a rewrite that changes
        // nothing but the time or the layout.
        const std::string intent_before = intent_text();
        doubles.panicking.clear();
        // The DNS collector of the before phase takes the whole budget.
        DiagnosticRunOptions options;
        options.allow_temporary_connection = c.allow;
        // Zero is raised to the lowest budget, 30 seconds, as the expected "budgetMs=30000" shows.
        options.timeout_seconds = 0;
        auto services_now = services();
        auto spend = c.spend_budget;
        services_now.after_start = [this, spend, files = services_now.files](DiagnosticRunState& run) {
            auto p = phase();
            if (spend) {
                p.collectors.dns_debug = [this] {
                    // Exactly the whole budget: 30 of 30 seconds used leaves 0, and 0 left already
                    // counts as spent.
                    host.time.advance(std::chrono::seconds(30));
                    return Value::object();
                };
            }
            return continue_and_keep(run, p, files);
        };
        ASSERT_EQ(answer_of(execute_full_diagnostics(options, host, services_now)), kReportPath);
        EXPECT_EQ(steps(), c.steps);
        ASSERT_TRUE(connection);
        EXPECT_EQ(*connection, c.connection);
        EXPECT_EQ((*observations)["connection"], c.connection);
        EXPECT_FALSE(observations->contains("intent-staged"));
        EXPECT_EQ(intent_text(), intent_before);
        // The counter is not reset between rows, so 0 here means that no row so far has asked the
        // host to start.
        EXPECT_EQ(host.ensures, 0);
        // Nothing to give back: the state compared with the baseline, no recovery.
        EXPECT_EQ(end->restoration["status"], "unchanged");
        EXPECT_EQ(end->restoration["diagnosticOwnedIntentRevision"], nullptr);
        EXPECT_EQ(end->network_recovery,
                  (Value{{"status", "not-required"}, {"selectionRestoration", end->observations["restoration"]}}));
        EXPECT_EQ(end->timed_out_stage, c.spend_budget ? std::optional<std::string>("preflight") : std::nullopt);
    }
    // The events were cleared at the start of the last row, so these are that row's alone: 3
    // before the connect decision, 1 deadline, 6 for the spent phase and 4 closing ones make 14.
    const auto events = host.progress();
    ASSERT_EQ(events.size(), 14u);
    EXPECT_EQ(events[3]["label"], "诊断采集预算已耗尽，提前进入报告与恢复");
    // The two deadline events carry different positions, 11 and 8, which are those of
    // "final-snapshot" and "public-ip-after" in a full run.
    EXPECT_EQ(events[3]["current"], 11);
    EXPECT_EQ(events[5]["label"], "诊断采集预算已耗尽，跳过剩余非恢复采集");
    EXPECT_EQ(events[5]["current"], 8);
}

TEST_F(ConnectedRun, AStagingOrAWaitThatFailsIsRecordedAndTheRunGoesOn) {
    // No current node: staging refuses before touching the intent.
    lay_down(off_intent(5), snapshot_at(5));
    (**host.shared.lock()).nodes.clear();
    ASSERT_EQ(answer_of(run()), kReportPath);
    EXPECT_EQ(head(5), with_before({"connect/running 正在启动 TUN 与路由接管",
                                    "connect/failed frozen active node context is unavailable"}));
    EXPECT_EQ(*connection, (Value{{"status", "failed"}, {"error", "frozen active node context is unavailable"}}));
    // Still 5, so the refusal came before a write; a staged and restored intent would be at 7.
    EXPECT_EQ(intent_on_disk().revision, 5u);
    // Nothing staged: compared as for a kept session, no recovery.
    EXPECT_EQ(end->restoration["status"], "unchanged");
    EXPECT_EQ(end->network_recovery["status"], "not-required");
    // The event right before the closing four. Were there a recovery, its last event would stand
    // here.
    EXPECT_EQ(steps()[steps().size() - kClosed.size() - 1], "public-ip-after/warn");
    // Not connected, the exit probes still run: announced running, not
    // skipped; the closing event says what they did (here nothing was asked).
    std::vector<Value> exit_events;
    for (const auto& event : host.progress()) {
        if (event["step"] == "public-ip-after") exit_events.push_back(event);
    }
    ASSERT_EQ(exit_events.size(), 2u);
    EXPECT_EQ(exit_events[0]["status"], "running");
    EXPECT_FALSE(exit_events[0].contains("skipped")) << exit_events[0];
    EXPECT_EQ(exit_events[1]["skipped"], true) << exit_events[1];

    // The host does not start: the wait runs out the budget, the intent is still given back.
    ProxyNode n;
    // Puts a node back for the second half, or staging would refuse again and the host would not
    // be asked at all.
    n.id = "n1";
    n.valid = true;
    n.url = kNodeUrl;
    (**host.shared.lock()).nodes = {n};
    host.events.clear();
    // A failed start does not end the connect phase. Its text is kept as "hostStartError" and the
    // wait goes on until the time runs out, since the snapshot is what counts.
    host.on_ensure = [] { return Result<void>(fail("runtime host unavailable")); };
    // No files are laid down again: the first run left the intent at 5, so this one stages at 6
    // and gives back at 7.
    ASSERT_EQ(answer_of(run()), kReportPath);
    EXPECT_EQ(head(6), with_before({"connect/running 正在启动 TUN 与路由接管", "wait-connected/running",
                                    "wait-connected/failed timed out waiting for diagnostic runtime state"}));
    EXPECT_EQ((*connection)["status"], "failed");
    EXPECT_EQ((*connection)["error"], "timed out waiting for diagnostic runtime state");
    EXPECT_EQ((*connection)["hostStartError"], "runtime host unavailable");
    EXPECT_EQ((*connection)["diagnosticOwnedIntentRevision"], 6);
    EXPECT_EQ((*connection)["trace"]["status"], "timeout");
    expect_baseline_intent_at(7);
    // The wait spent the budget: found at the runtime-after step; the recovery
    // still runs in full, the host's failure an observability warning.
    EXPECT_EQ(end->timed_out_stage, "runtime-after");
    const auto all = steps();
    // Leaves out the six events that were compared above.
    EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.end()),
              (std::vector<std::string>{"runtime-after/running", "deadline/warn budgetMs=90000",
                                        "throughput/running 正在经当前节点执行有界 TCP 下载采样",
                                        "throughput/done 诊断采集预算已耗尽，已跳过 TCP 下载能力采样",
                                        "public-ip-after/warn 采集预算已耗尽，跳过连接后出口探测",
                                        "traffic/warn 采集预算已耗尽，跳过剩余网络探测", "recovery/running",
                                        "recovery/done 临时连接已清理", kClosedTimedOut[0], kClosedTimedOut[1],
                                        kClosedTimedOut[2], kClosedTimedOut[3]}));
    EXPECT_EQ(end->network_recovery["status"], "restored-with-observability-warning");
    EXPECT_EQ(end->network_recovery["hostStartError"], "runtime host unavailable");
    // The wait for Off matches although no host followed the intent, because the runtime had not
    // left Off in the first place.
    EXPECT_EQ(end->network_recovery["waitTrace"]["status"], "matched");
    // The budget was gone and no session was up, so neither measurement was started.
    EXPECT_TRUE(probes.calls.empty());
}

// Two runs with a rewrite between staging and connection. A change of the settings revision alone
// leaves the connection the run's own; a change of the proxy mode does not.
TEST_F(ConnectedRun, AStillOwnedRewriteAfterStagingIsWaitedForAsTheRunsOwnConnection) {
    lay_down(off_intent(5), snapshot_at(5));
    // The settings move on once the host starts: the same connection at 7, settings 8.
    host.on_ensure = [this] {
        // The first start is the one that connects. The rewrite names 6 as the revision it expects
        // and leaves 7 on disk before the snapshot follows.
        if (host.ensures == 1) {
            EXPECT_TRUE(runtime_state_store::rewrite_runtime_intent(
                6, [](RuntimeIntentV2& intent) { intent.settings_revision = 8; }, host.time, host.time));
        }
        return follow_intent();
    };
    ASSERT_EQ(answer_of(run()), kReportPath);
    // The run took over the new revision. Had it held on to 6, the wait would have ended as a
    // concurrent change, and giving the intent back would have been refused.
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
        // The counter goes on from the first run, which used 1 and 2, so 3 is the connecting start
        // of this run.
        if (host.ensures == 3) {
            EXPECT_TRUE(runtime_state_store::rewrite_runtime_intent(
                6, [](RuntimeIntentV2& intent) { intent.proxy_mode = ProxyMode::Global; }, host.time, host.time));
        }
        return follow_intent();
    };
    ASSERT_EQ(answer_of(run()), kReportPath);
    // The run does not take over the foreign revision. Because 7 is not its own, it may not write
    // the baseline over it, and the intent stays as the user left it.
    EXPECT_EQ(owned, 6u);
    EXPECT_EQ((*connection)["status"], "failed");
    EXPECT_EQ((*connection)["trace"]["status"], "concurrent-change");
    EXPECT_EQ(intent_on_disk().revision, 7u);  // the user's change kept
    EXPECT_EQ(intent_on_disk().proxy_mode, ProxyMode::Global);
    // Nothing restored: no wait, the revocation's status and text, "failed".
    EXPECT_FALSE(end->restored);
    EXPECT_EQ(end->restoration["status"], "concurrent-change");
    EXPECT_EQ(end->network_recovery["status"], "concurrent-change");
    EXPECT_EQ(end->network_recovery["error"], end->restoration["error"]);
    EXPECT_EQ(end->wait_for_off_ms, std::nullopt);
    EXPECT_EQ(steps()[steps().size() - kClosed.size() - 1],
              "recovery/failed " + end->restoration["error"].get<std::string>());
}

TEST_F(ConnectedRun, ARunThatUnwindsAfterTheConnectPhaseGivesTheIntentBackBeforeTheCaptureEnds) {
    lay_down(off_intent(5), snapshot_at(5));
    // Thrown from the hook after the connect phase, when the intent is staged and the connection
    // is up, so the clean-up has to happen while the run unwinds.
    after_connection = [](DiagnosticRunState&) { throw std::runtime_error("collection failed"); };
    EXPECT_THROW((void)run(), std::runtime_error);
    EXPECT_EQ(owned, 6u);
    expect_baseline_intent_at(7);
    EXPECT_EQ(finishes, std::vector<std::string>{"diagnostic-run-drop"});
    // Proves the order: the intent on disk was already back at 7 when the capture was told to
    // finish.
    EXPECT_EQ(revision_at_finish, 7u);
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active);
}

TEST_F(ConnectedRun, AHandoffAfterStagingGivesTheIntentBackInItsReport) {
    lay_down(off_intent(5), snapshot_at(5));
    // Raised after the intent was written and before the host start, so a staged intent exists
    // that nobody has acted on yet.
    after_stage = [] { operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = true; };
    auto report = run();
    ASSERT_TRUE(report) << report.error();
    // The handoff's short report keeps its evidence in the details of the first item of the first
    // section.
    const Value& details = report->sections.at(0).items.at(0).details;
    EXPECT_EQ(details["stage"], "intent-staged");
    EXPECT_EQ(details["observations"]["temporaryIntentRevocation"]["status"], "intent-restored");
    EXPECT_EQ(details["observations"]["temporaryIntentRevocation"]["intentRevisionAfter"], 7);
    expect_baseline_intent_at(7);
    // The request was seen before the start, and with no connection up the handoff gives the
    // intent back without asking the host.
    EXPECT_EQ(host.ensures, 0);
    EXPECT_EQ(finishes, std::vector<std::string>{"cache-clear-handoff"});
}

TEST_F(ConnectedRun, AHandoffDuringTheConnectedWaitCancelsItAndHandsOffAtTheConnection) {
    lay_down(off_intent(5), snapshot_at(5));
    // Reports success but leaves the snapshot alone, so the wait is still polling when it meets
    // the request. Following the intent here could let the wait match first.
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

TEST_F(ConnectedRun, AnOffWaitThatRunsOutIsARestoreFailureWithTheWaitsOwnText) {
    lay_down(off_intent(5), snapshot_at(5));
    // The host brings the connection up and then no longer answers.
    host.on_ensure = [this]() -> Result<void> {
        // The second start does nothing, so the snapshot stays connected at 6 while the intent is
        // at 7 and the wait for Off cannot match.
        if (host.ensures == 1) return follow_intent();
        return {};
    };
    ASSERT_EQ(answer_of(run()), kReportPath);
    expect_baseline_intent_at(7);
    // This flag speaks of the intent on disk and not of the runtime: the intent was given back
    // although the recovery as a whole failed.
    EXPECT_TRUE(end->restored);
    const Value& record = end->network_recovery;
    EXPECT_EQ(record["status"], "restore-failed");
    EXPECT_EQ(record["error"], "timed out waiting for diagnostic runtime state");
    EXPECT_EQ(record["restoredIntentRevision"], 7);
    EXPECT_EQ(record["waitTrace"]["status"], "timeout");
    EXPECT_EQ(steps()[steps().size() - kClosed.size() - 1],
              "recovery/failed timed out waiting for diagnostic runtime state");
    // A wait that timed out still has its duration; the value is empty just when there was no
    // wait.
    EXPECT_TRUE(end->wait_for_off_ms.has_value());
}

// A cache clear that asks during the collection or the recovery: the
// handoff report at the next checkpoint, the intent given back once.
TEST_F(ConnectedRun, AHandoffAroundTheRecoveryGivesTheIntentBackExactlyOnce) {
    auto request = [] { operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = true; };
    // The flag says whether the handoff itself had to give the intent back. That holds for the
    // first row, where the recovery had not begun; in the others the recovery had done it.
    struct Case {
        const char* stage;
        bool revoked_by_handoff;
        const char* last_step;
    };
    // The rows move the request later and later: while the residue snapshot is taken, while the
    // revocation loads the state, and at the host start that follows the restored intent.
    const std::vector<Case> cases = {
        {"before-recovery", true, "public-ip-after/warn"},
        {"restoration", false, "public-ip-after/warn"},
        {"after-recovery", false, "recovery/failed diagnostic state wait cancelled by cache clear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stage);
        *operation_gate::lock_diagnostics_operation_gate() = {};
        lay_down(off_intent(5), snapshot_at(5));
        host.events.clear();
        finishes.clear();
        // Set back for each row, because the handler below acts on the second start of its own
        // run.
        host.ensures = 0;
        // Made a std::string so that the comparisons below compare text and not pointers.
        const std::string stage = c.stage;
        auto services_now = services();
        services_now.after_start = [&, files = services_now.files](DiagnosticRunState& run) {
            auto p = phase();
            // Copied before the member is replaced, so the new lambda can pass the call on to the
            // old one.
            auto residue = p.system_snapshot;
            p.system_snapshot = [&, residue](const std::string& label, const std::optional<platform::Path>& folder,
                                             const Value& system) {
                // The label is checked because the same service is called for the "before"
                // snapshot too, where a request would come long before the connection.
                if (stage == "before-recovery" && label == "after-connect") request();
                return residue(label, folder, system);
            };
            // The request arrives once the revocation is under way, so it runs to its end and the
            // handoff waits for the next checkpoint.
            p.revocation.load = [&]() {
                auto loaded = runtime_state_store::load_runtime_state(host.time, host.time);
                if (stage == "restoration") request();
                return loaded;
            };
            host.on_ensure = [&]() -> Result<void> {
                if (stage == "after-recovery" && host.ensures == 2) request();
                return follow_intent();
            };
            return continue_and_keep(run, p, files);
        };
        auto report = execute_full_diagnostics(DiagnosticRunOptions{}, host, services_now);
        ASSERT_TRUE(report) << report.error();
        const Value& details = report->sections.at(0).items.at(0).details;
        EXPECT_EQ(details["stage"], c.stage);
        EXPECT_EQ(details["observations"].contains("temporaryIntentRevocation"), c.revoked_by_handoff);
        EXPECT_TRUE(details["observations"].contains(c.stage));
        // Exactly 7: a second restoration would have moved the revision on to 8.
        expect_baseline_intent_at(7);
        EXPECT_EQ(finishes, std::vector<std::string>{"cache-clear-handoff"});
        const auto all = steps();
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all[all.size() - 2], c.last_step);
        // A prefix check, since the text goes on with parts that differ from run to run.
        EXPECT_EQ(all.back().rfind("done/warn 已保存采集结果：", 0), 0u);
        EXPECT_FALSE(document) << "no final snapshot and no runner input after a handoff";
    }
}

// The step ids in the order they first came, each with the position it came with.
std::vector<std::string> first_steps(const std::vector<Value>& events) {
    std::vector<std::string> out;
    for (const auto& event : events) {
        const std::string step = event["step"].get<std::string>() + "@" + std::to_string(event["current"].get<int>());
        // Duplicates are found on the step and position together, so a step that came back with
        // another position would show up as an extra entry.
        if (std::find(out.begin(), out.end(), step) == out.end()) out.push_back(step);
    }
    return out;
}

// Looks at the document handed to the report build key by key. The values come from the collectors
// above with their labels, which shows that each phase's record ended up under the right key.
TEST_F(ConnectedRun, AWholeRunFromOffEndsWithTheReportBuiltFromItsRunnerInput) {
    lay_down(off_intent(5), snapshot_at(5));
    DiagnosticRunOptions options;
    options.redaction = DiagnosticRedaction::Debug;
    ASSERT_EQ(answer_of(run(options)), kReportPath);
    EXPECT_EQ(first_steps(host.progress()),
              (std::vector<std::string>{"start@1", "preflight@2", "public-ip-before@3", "connect@4",
                                        "wait-connected@5", "runtime-after@6", "throughput@7", "public-ip-after@8",
                                        "traffic@9", "recovery@10", "final-snapshot@11", "report@12", "done@13"}));
    EXPECT_EQ(host.progress().back()["label"], "诊断完成");
    EXPECT_EQ(finishes, std::vector<std::string>{"automatic-full-diagnostics-report"});
    // One check with a limit of 10 seconds, although far more of the 90-second budget is left: the
    // posture has a cap of its own.
    EXPECT_EQ(posture_deadlines, std::vector<std::chrono::nanoseconds>{10s});

    ASSERT_TRUE(document);
    const Value& d = *document;
    // The number of keys is pinned so that a key added or lost is noticed even if no line below
    // names it. The counts of the timeline and the invariant serve the same end.
    EXPECT_EQ(d.size(), 50u);
    // Reading the document back with the runner's own reader shows that the keys and types are
    // ones it accepts.
    auto read = diagnostic_model::RunnerInput::deserialize(d);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->app_version, "1.1.145");
    EXPECT_EQ(read->platform, "windows");
    EXPECT_EQ(read->resource_dir, std::nullopt);
    EXPECT_TRUE(read->temporary_connection_used);
    EXPECT_EQ(d["options"]["redaction"], "debug");
    EXPECT_EQ(d["options"]["targetNodeName"], nullptr);
    EXPECT_EQ(d["diagnosticStartedAt"], "2025-03-04T05:06:07+00:00");
    // Each phase's values under their keys; the doubled keys equal.
    EXPECT_EQ(d["beforeRuntime"]["label"], "before");
    EXPECT_EQ(d["afterRuntime"]["label"], "after-connect");
    // Read after the recovery, so the session is gone while the active node is still the
    // baseline's.
    EXPECT_EQ(d["finalRuntime"], (Value{{"label", "final"}, {"activeNodeId", "n1"}, {"sessionActive", false}}));
    EXPECT_EQ(d["settings"]["from"], "settings");
    EXPECT_EQ(d["publicIpFinal"]["label"], "final-direct");
    EXPECT_EQ(d["publicIpv6Final"]["label"], "final-ipv6-direct");
    EXPECT_EQ(d["systemSnapshotFinal"]["label"], "final");
    EXPECT_EQ(d["residueSnapshotFinal"], (Value{{"residue", "final"}, {"system", d["systemSnapshotFinal"]}}));
    EXPECT_EQ(d["residueSnapshotBefore"]["residue"], "before");
    EXPECT_EQ(d["residueSnapshotAfter"]["residue"], "after-connect");
    EXPECT_EQ(d["trafficAfter"], d["trafficAfterProbe"]);
    EXPECT_EQ(d["singBoxConfigSummaryAfter"], d["xrayConfigSummaryAfter"]);
    EXPECT_EQ(d["singBoxConfigSummaryAfter"]["inbounds"][0]["tunName"], "pyrrox-tun");
    // This is the value returned when the capture was finished, so the capture has to end before
    // the runner input is put together.
    EXPECT_EQ(d["singBoxDiagnosticLogs"], (Value{{"captured", true}}));
    EXPECT_EQ(d["xrayDiagnosticLogs"], d["singBoxDiagnosticLogs"]);
    EXPECT_EQ(d["throughputProbe"], probes.throughput_value);
    EXPECT_EQ(d["mediaAbTest"], probes.media_value);
    EXPECT_EQ(d["runtimeAttemptTrace"]["historyCount"], 2);
    EXPECT_EQ(d["securityPosture"],
              (Value{{"checked", true}, {"blocked", false}, {"findings", Value::array()},
                     {"checkedAt", "2025-03-04T05:06:07+00:00"}}));
    EXPECT_EQ(d["sessionDiagnostics"]["from"], "session-trace");
    EXPECT_EQ(d["cacheClear"]["from"], "cache-clear");
    EXPECT_EQ(d["processLaunchAudit"]["from"], "launch-audit");
    EXPECT_EQ(d["connectionAttemptResult"]["status"], "connected");
    EXPECT_EQ(d["recoveryResult"]["status"], "restored");
    EXPECT_EQ(d["recoveryResult"]["selectionRestoration"]["status"], "intent-restored");
    EXPECT_EQ(d["timedOut"], false);
    EXPECT_EQ(d["timedOutStage"], nullptr);

    const Value& timeline = d["diagnosticTimeline"];
    EXPECT_EQ(timeline.size(), 22u);
    EXPECT_EQ(timeline["budgetMs"], 90000);
    // The recovery has a budget of its own beside the 90 seconds for collecting, so a slow
    // collection cannot take away the time needed to disconnect.
    EXPECT_EQ(timeline["recoveryBudgetMs"], 45000);
    EXPECT_EQ(timeline["systemTakeoverWaitStatus"], "matched");
    EXPECT_EQ(timeline["waitForOffTrace"]["status"], "matched");
    EXPECT_EQ(timeline["waitForConnectedTrace"]["status"], "matched");
    EXPECT_EQ(timeline["timedOut"], false);
    const Value& invariant = d["nodeSelectionInvariant"];
    EXPECT_EQ(invariant.size(), 33u);
    EXPECT_EQ(invariant["runtimeRestored"], true);
    EXPECT_EQ(invariant["diagnosticMutationPerformed"], true);
    EXPECT_EQ(invariant["diagnosticOwnedIntentRevision"], 6);
    // Two writes above the baseline at 5: one for staging, one for giving back.
    EXPECT_EQ(invariant["intentRevisionAfter"], 7);
    EXPECT_EQ(invariant["selectedNodeIdDuring"], "n1");
    EXPECT_EQ(invariant["restorationStatus"], "intent-restored");
    EXPECT_EQ(invariant["restoration"]["networkRecovery"], d["recoveryResult"]);
}

TEST_F(ConnectedRun, ARunThatRanOutOfBudgetStillHandsAFullDocumentAndSaysSo) {
    lay_down(off_intent(5), snapshot_at(5));
    // The probe ends 5 seconds late and is not cut short, so the overrun is first seen after it,
    // in the throughput stage.
    probes.throughput_takes = 95s;  // past the 90 s budget
    ASSERT_EQ(answer_of(run()), kReportPath);
    const auto all = steps();
    EXPECT_EQ(std::vector<std::string>(all.end() - 4, all.end()), kClosedTimedOut);
    EXPECT_NE(std::find(all.begin(), all.end(), "deadline/warn budgetMs=90000"), all.end());
    EXPECT_EQ(host.progress().back()["label"], "诊断完成");  // the emitter's label, the status says it
    ASSERT_TRUE(document);
    const Value& d = *document;
    EXPECT_EQ(d.size(), 50u);
    EXPECT_TRUE(diagnostic_model::RunnerInput::deserialize(d));
    EXPECT_EQ(d["timedOut"], true);
    EXPECT_EQ(d["timedOutStage"], "throughput");
    EXPECT_EQ(d["diagnosticTimeline"]["timedOut"], true);
    EXPECT_EQ(d["diagnosticTimeline"]["timedOutStage"], "throughput");
    // 90 minus 95 would be -5 seconds; the timeline stops at 0.
    EXPECT_EQ(d["diagnosticTimeline"]["remainingBudgetMs"], 0);
    // The final phase and the posture show their own budget evidence; recovery ran in full.
    EXPECT_TRUE(posture_deadlines.empty());
    // With no time left the posture check is not called at all. A limited record with a "skipped"
    // finding takes its place, so the report does not read as if the check had found nothing.
    EXPECT_EQ(d["securityPosture"]["limited"], true);
    EXPECT_EQ(d["securityPosture"]["findings"][0]["code"], "security-posture-collection-skipped");
    EXPECT_EQ(d["publicIpFinal"]["reason"], "diagnostic_budget_exhausted");
    // The final runtime record needs no share of the budget and is still collected, unlike the
    // final exit probe.
    EXPECT_EQ(d["finalRuntime"]["label"], "final");
    EXPECT_EQ(d["recoveryResult"]["status"], "restored");
    expect_baseline_intent_at(7);
}

TEST_F(ConnectedRun, ALongRecoveryDoesNotCountAgainstTheCollectionBudget) {
    lay_down(off_intent(5), snapshot_at(5));
    host.on_ensure = [this] {
        // On the second start, so the 40 seconds fall into the recovery. Counted against the
        // collection budget of 30 they would use it up.
        if (host.ensures == 2) host.time.advance(40s);  // the host takes its time to come off
        return follow_intent();
    };
    DiagnosticRunOptions options;
    options.timeout_seconds = 30;
    ASSERT_EQ(answer_of(run(options)), kReportPath);
    ASSERT_TRUE(document);
    EXPECT_EQ((*document)["timedOut"], false);
    EXPECT_EQ(posture_deadlines, std::vector<std::chrono::nanoseconds>{10s});
    EXPECT_EQ((*document)["publicIpFinal"]["from"], "egress");
    // The final probe still gets the full 30 seconds, so the time of the recovery was taken out of
    // the account completely.
    EXPECT_EQ((*document)["publicIpFinal"]["limitMs"], 30000);
    EXPECT_EQ(steps().back(), "done/done 报告已生成");
}

TEST_F(ConnectedRun, AKeptSessionWithFailingCollectorsEndsWithTheirFallbackForms) {
    RuntimeIntentV2 running = off_intent(5);
    running.desired_running = true;
    lay_down(running, snapshot_at(5, RuntimeStatus::Connected, true));
    posture_error = "security posture validation deadline exceeded after 10000ms";
    attempt_trace_error = "runtime attempt trace mutex poisoned";
    ASSERT_EQ(answer_of(run()), kReportPath);
    const auto all = steps();
    // A session that was there before the run is left up, so no recovery step may be announced.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const std::string& s) { return s.rfind("recovery/", 0) == 0; }),
              0);
    ASSERT_TRUE(document);
    const Value& d = *document;
    EXPECT_EQ(d["temporaryConnectionUsed"], false);
    EXPECT_EQ(d["connectionAttemptResult"], (Value{{"status", "reused-existing-session"}}));
    EXPECT_EQ(d["recoveryResult"]["status"], "not-required");
    EXPECT_EQ(d["recoveryResult"]["selectionRestoration"]["status"], "unchanged");
    // "failed" is for a check that ran and gave an error, whose text goes into the detail; a check
    // left out for lack of time has the "skipped" code.
    EXPECT_EQ(d["securityPosture"]["findings"][0]["code"], "security-posture-collection-failed");
    EXPECT_EQ(d["securityPosture"]["findings"][0]["detail"], *posture_error);
    // The fallback has an empty history under the usual keys, and the error text does not appear
    // in it.
    EXPECT_EQ(d["runtimeAttemptTrace"], (Value{{"historyCount", 0},
                                               {"historyTruncated", false},
                                               {"historySource", "runtime-attempt-trace.jsonl"},
                                               {"attempts", Value::array()}}));
    const Value& timeline = d["diagnosticTimeline"];
    // A recovery that was not needed counts as 0, while commands and waits that did not take place
    // are null.
    EXPECT_EQ(timeline["recoveryMs"], 0);
    EXPECT_EQ(timeline["disconnectCommandMs"], nullptr);
    EXPECT_EQ(timeline["waitForOffMs"], nullptr);
    EXPECT_EQ(timeline["connectCommandMs"], nullptr);
    const Value& invariant = d["nodeSelectionInvariant"];
    EXPECT_EQ(invariant["diagnosticMutationPerformed"], false);
    EXPECT_EQ(invariant["diagnosticOwnedIntentRevision"], nullptr);
    EXPECT_EQ(invariant["restorationStatus"], "unchanged");
    // True without a restoration, because the state at the end was compared with the baseline and
    // found unchanged.
    EXPECT_EQ(invariant["runtimeRestored"], true);
    EXPECT_EQ(intent_on_disk().revision, 5u);
}

TEST_F(ConnectedRun, TheRealReportBuildWritesTheReportUnderDownloadsAndIsTheAnswer) {
    lay_down(off_intent(5), snapshot_at(5));
    auto services_now = services();
    services_now.after_start = [this, files = services_now.files](DiagnosticRunState& run) {
        auto p = phase();
        // Replaces the report build alone; the other closing services stay the simulated ones.
        p.closing.build_report = standard_closing_services(host).build_report;
        return continue_and_keep(run, p, files);
    };
    auto report = execute_full_diagnostics(DiagnosticRunOptions{}, host, services_now);
    ASSERT_TRUE(report) << report.error();
    // The fallback also returns a report with a path, so the path alone proves little. Its own
    // redaction policy is what gives it away.
    EXPECT_NE(report->redaction_policy, diagnostic_assembly::kFallbackRedactionPolicy) << "the in-process build failed";
    ASSERT_NE(report->report_path, "");
    EXPECT_NE(report->report_path.find("Pyrrox-Diagnostics"), std::string::npos);
    EXPECT_TRUE(platform::read_file(platform::Path(report->report_path)));
    EXPECT_FALSE(report->sections.empty());
    EXPECT_EQ(steps().back(), "done/done 报告已生成");
}

// The report step ends as the report did, and a report that has no file is
// a failed run: its reason is the answer, and no step says it was written.
TEST_F(ConnectedRun, TheReportStepAndTheAnswerSayWhatBecameOfTheReport) {
    // The text expected for ENOSPC, the error both simulated failures return, so it has to agree
    // with what platform::os_failure makes of that code.
    const std::string full_disk = "No space left on device (os error 28)";
    // The two flags build on each other: the fallback is written just when the full report fails.
    // A fallback that was written still ends the run as done with a warning on the report step;
    // without a file the run answers with an error and its last step is "failed".
    const struct {
        const char* what;
        bool full_report_fails;
        bool fallback_write_fails;
        // Compared as a prefix, because the name of the fallback file goes on after
        // "pyrrox-diagnostics-".
        std::string answer_start;
        std::vector<std::string> tail;
    } rows[] = {
        {"the full report", false, false, "/reports/full.txt", {"report/running", "report/done", "done/done 报告已生成"}},
        {"only the fallback", true, false, "/reports/pyrrox-diagnostics-",
         {"report/running", "report/warn failed to build diagnostic report in-process: " + full_disk,
          "done/done 报告已生成"}},
        {"no file at all", true, true,
         "error: diagnostics_report_not_written:cause=full;folder=/reports;error=" + full_disk,
         {"report/running", "report/failed " + full_disk, "done/failed " + full_disk}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        lay_down(off_intent(5), snapshot_at(5));
        auto services_now = services();
        services_now.after_start = [&, files = services_now.files](DiagnosticRunState& run) {
            auto p = phase();
            // Starts from the standard services and replaces the runner, the folder and the
            // writer, so the real choice between full report and fallback is tested without
            // writing to /reports.
            diagnostic_assembly::AssemblyServices assembly = diagnostic_assembly::standard_assembly_services(host.time, host.time);
            assembly.runner = [&](diagnostic_model::RunnerInput, const diagnostic_runner::ChecksMade&) -> Result<DiagnosticReport> {
                if (row.full_report_fails) return platform::os_failure(ENOSPC);
                DiagnosticReport full;
                full.report_path = "/reports/full.txt";
                return full;
            };
            assembly.report_directory = []() -> Result<platform::Path> { return platform::Path("/reports"); };
            assembly.write_file = [&](const platform::Path&, std::string_view) -> Result<void> {
                if (row.fallback_write_fails) return platform::os_failure(ENOSPC);
                return success();
            };
            // The services are copied into the lambda because the local is gone after this
            // function. Their own lambdas refer to the current row, which lives until the loop
            // moves on.
            p.closing.build_report = [assembly](Value handed) {
                return diagnostic_assembly::build_diagnostic_report_with_fallback({}, std::move(handed), assembly);
            };
            return continue_and_keep(run, p, files);
        };
        const std::string answer = answer_of(execute_full_diagnostics(DiagnosticRunOptions{}, host, services_now));
        EXPECT_EQ(answer.rfind(row.answer_start, 0), 0u) << answer;
        const auto all = steps();
        ASSERT_GE(all.size(), 3u);
        // The last three events cover the report step and the end of the run, the part that
        // differs between the rows.
        EXPECT_EQ(std::vector<std::string>(all.end() - 3, all.end()), row.tail);
    }
}

}  // namespace connected_run_test
}  // namespace pyrrox::one_click
