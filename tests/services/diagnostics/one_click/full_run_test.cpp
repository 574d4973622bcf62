#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/faults.h"
#include "services/diagnostics/one_click/full_run.h"
#include "services/diagnostics/one_click/recording_host.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/run_record.h"
#include "services/diagnostics/one_click/short_report_checks.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/temp_machine.h"

namespace pyrrox::one_click {
namespace full_run_test {

using diagnostic_model::DiagnosticReport;
using json::Value;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyNode;
using test_support::RecordingHost;

operation_gate::DiagnosticsOperationGate gate_now() { return *operation_gate::lock_diagnostics_operation_gate(); }

ProxyNode node(std::string id, std::string name) {
    ProxyNode n;
    n.id = std::move(id);
    n.name = std::move(name);
    n.valid = true;
    n.url = "vless://0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1@node.example:443";
    return n;
}

struct FullRun : ::testing::Test {
    FullRun() {
        *operation_gate::lock_diagnostics_operation_gate() = {};
        reset_recorded_run_for_tests();
        state.active_node_id = "a";
        state.intent_revision = 7;
        state.settings_revision = 3;
        state.desired_running = false;
        (**host.shared.lock()).nodes = {node("a", "Tokyo"), node("b", "Osaka")};
        (**host.shared.lock()).active_node_id = "a";
    }
    ~FullRun() override { *operation_gate::lock_diagnostics_operation_gate() = {}; }

    OneClickServices services() {
        return OneClickServices{
            AdmissionChecks{[] { return Result<void>{}; }, [] { return Result<bool>(false); }},
            [this]() -> Result<PersistedRuntimeState> {
                if (load_error) return fail(*load_error);
                return state;
            },
            [] { return std::optional<ProxyNode>(); },
            [this](std::string_view owner) -> Result<Value> {
                starts.emplace_back(owner);
                if (on_start) on_start();
                if (start_error) return fail(*start_error);
                return Value{{"active", true}};
            },
            [this](std::string_view reason) -> Result<Value> {
                finishes.emplace_back(reason);
                return Value{{"captured", true}, {"active", false}};
            },
            standard_short_report_files(host.time, host.time),
            after_start,
        };
    }

    std::vector<std::string> steps() const {
        std::vector<std::string> out;
        for (const auto& event : host.progress())
            out.push_back(event["step"].get<std::string>() + "/" + event["status"].get<std::string>());
        return out;
    }

    pyrrox::testing::TempMachine machine;
    RecordingHost host;
    PersistedRuntimeState state;
    std::optional<std::string> load_error;
    std::optional<std::string> start_error;
    std::function<void()> on_start;
    RunContinuation after_start;
    std::vector<std::string> starts, finishes;
};

TEST_F(FullRun, WithoutATargetItCapturesRecordsTheStartAndEndsNotAvailableWithTheGateFree) {
    std::optional<Value> observations;
    std::optional<DiagnosticBaseline> baseline;
    std::optional<ProxyNode> current;
    after_start = [&](DiagnosticRunState& run) -> Result<DiagnosticReport> {
        observations = run.observations;
        baseline = run.baseline;
        current = run.current_node;
        EXPECT_TRUE(gate_now().diagnostics_run_active);
        return fail(std::string(kRunNotAvailable));
    };
    auto answer = execute_full_diagnostics(DiagnosticRunOptions{}, host, services());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "one-click diagnostics run is not available in this build");
    EXPECT_EQ(steps(), std::vector<std::string>{"start/running"});
    EXPECT_EQ(starts, std::vector<std::string>{"automatic-full-diagnostics"});
    EXPECT_EQ(finishes, std::vector<std::string>{"diagnostic-run-drop"});
    EXPECT_FALSE(gate_now().diagnostics_run_active);
    EXPECT_EQ(*observations, (Value{{"start", {{"diagnosticStartedAt", "2025-03-04T05:06:07+00:00"}}}}));
    EXPECT_EQ(*baseline, DiagnosticBaseline::of(state));
    EXPECT_EQ(baseline->intent_revision, 7u);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->name, "Tokyo");

    // Without the hook: the same end.
    after_start = nullptr;
    finishes.clear();
    auto again = execute_full_diagnostics(DiagnosticRunOptions{}, host, services());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kRunNotAvailable);
    EXPECT_EQ(finishes, std::vector<std::string>{"diagnostic-run-drop"});
}

TEST_F(FullRun, EarlyEndsGiveTheirTextAndLeaveTheGateFree) {
    struct Case {
        const char* what;
        std::function<void(FullRun&, OneClickServices&)> arrange;
        std::string error;
        std::vector<std::string> steps;
        std::vector<std::string> starts;
    };
    const std::string owned =
        "sing-box diagnostic capture is already active (ownerPid=4242, reason=manual-diagnostics)";
    const std::vector<Case> cases = {
        {"a refusal",
         [](FullRun&, OneClickServices& s) {
             s.admission.startup_network_gate = [] { return Result<void>(fail("startup recovery did not reach a terminal state")); };
         },
         "startup recovery did not reach a terminal state", {}, {}},
        {"the state's load",
         [](FullRun& t, OneClickServices&) { t.load_error = "read runtime state file failed (x): denied"; },
         "read runtime state file failed (x): denied", {"start/running"}, {}},
        {"another live owner of the capture",
         [owned](FullRun& t, OneClickServices&) { t.start_error = owned; },
         owned, {"start/running"}, {"automatic-full-diagnostics"}},
        // Last: a broken shared state stays broken.
        {"a broken shared state",
         [](FullRun& t, OneClickServices&) {
             try {
                 auto held = t.host.shared.lock();
                 throw std::runtime_error("holder failed");
             } catch (const std::runtime_error&) {
             }
         },
         "failed to lock shared state", {"start/running"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.events.clear();
        starts.clear();
        finishes.clear();
        load_error.reset();
        start_error.reset();
        auto s = services();
        c.arrange(*this, s);
        auto answer = execute_full_diagnostics(DiagnosticRunOptions{}, host, s);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(steps(), c.steps);
        EXPECT_EQ(starts, c.starts);
        EXPECT_TRUE(finishes.empty());
        EXPECT_FALSE(gate_now().diagnostics_run_active);
    }
}

TEST_F(FullRun, ACaptureThatFailsOtherwiseLeavesTheRunGoingWithTheErrorInTheGuard) {
    start_error = "sing-box diagnostic capture is already activ";  // not the refusal's 45 bytes
    std::optional<std::string> kept;
    after_start = [&](DiagnosticRunState& run) -> Result<DiagnosticReport> {
        kept = run.capture->capture_start_error();
        EXPECT_FALSE(run.capture->capture_active());
        return fail(std::string(kRunNotAvailable));
    };
    auto answer = execute_full_diagnostics(DiagnosticRunOptions{}, host, services());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), kRunNotAvailable);
    EXPECT_EQ(kept, start_error);
    EXPECT_TRUE(finishes.empty());
}

TEST_F(FullRun, AFailedTargetCheckAnswersThePreflightReportWithoutCaptureOrChange) {
    DiagnosticRunOptions options;
    options.target_node_name = "missing";
    auto report = execute_full_diagnostics(options, host, services());
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->sections.at(0).key, "diagnostic-preflight");
    EXPECT_EQ(report->sections[0].items.at(0).details["code"], "target-not-found");
    ASSERT_NE(report->report_path, "");
    EXPECT_TRUE(platform::read_file(platform::Path(report->report_path)));
    EXPECT_TRUE(starts.empty());
    EXPECT_FALSE(gate_now().diagnostics_run_active);

    const auto events = host.progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(steps(), (std::vector<std::string>{"start/running", "preflight/failed", "report/done", "done/done"}));
    EXPECT_EQ(events[1]["current"], 2);
    EXPECT_EQ(events[1]["message"], "目标节点校验失败：" + report->sections[0].items[0].details["message"].get<std::string>());
    EXPECT_EQ(events[2]["message"], "目标节点前置校验报告已生成");
    EXPECT_EQ(events[3]["message"], "报告已生成");

    // The next run is admitted.
    EXPECT_EQ(execute_full_diagnostics(DiagnosticRunOptions{}, host, services()).error(), kRunNotAvailable);
}

// A preflight report that has no file is a failed run: the answer and the
// report and done steps carry the write's reason, and no cut file is left.
TEST_F(FullRun, APreflightReportThatCouldNotBeWrittenFailsTheRunWithItsReason) {
    DiagnosticRunOptions options;
    options.target_node_name = "missing";
    auto s = services();
    test_support::fault_the_write(s.files, host.time);
    auto answer = execute_full_diagnostics(options, host, s);
    ASSERT_TRUE(platform::sim::clear_faults());
    ASSERT_FALSE(answer);
    // The cause in a word, the folder, the system's text last.
    auto folder = diagnostic_report::diagnostic_report_directory();
    ASSERT_TRUE(folder);
    const std::string head = "diagnostics_report_not_written:cause=full;folder=" + folder->string() + ";error=";
    EXPECT_EQ(answer.error().rfind(head, 0), 0u) << answer.error();
    EXPECT_NE(answer.error().find("(os error 112)"), std::string::npos) << answer.error();
    const std::string reason = answer.error().substr(head.size());
    EXPECT_EQ(steps(), (std::vector<std::string>{"start/running", "preflight/failed", "report/failed", "done/failed"}));
    const auto events = host.progress();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2]["message"], reason);
    EXPECT_EQ(events[3]["message"], reason);
    EXPECT_TRUE(std::filesystem::is_empty(*folder));
    EXPECT_FALSE(gate_now().diagnostics_run_active);
}

TEST_F(FullRun, AHandoffAtStartEndsWithTheHandoffReportAndFinishesTheCaptureOnce) {
    // A request left by an earlier cache clear does not count: admission clears it.
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = true;
    on_start = [] { operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = true; };
    bool continued = false;
    after_start = [&](DiagnosticRunState&) -> Result<DiagnosticReport> {
        continued = true;
        return fail(std::string(kRunNotAvailable));
    };
    auto report = execute_full_diagnostics(DiagnosticRunOptions{}, host, services());
    ASSERT_TRUE(report) << report.error();
    EXPECT_FALSE(continued);
    EXPECT_EQ(report->sections.at(0).key, "cache-clear-handoff");
    const Value& details = report->sections[0].items.at(0).details;
    EXPECT_EQ(details["stage"], "start");
    EXPECT_EQ(details["observations"], (Value{{"start", {{"diagnosticStartedAt", "2025-03-04T05:06:07+00:00"}}}}));
    EXPECT_EQ(finishes, std::vector<std::string>{"cache-clear-handoff"});
    EXPECT_EQ(steps(), (std::vector<std::string>{"start/running", "done/warn"}));
    EXPECT_FALSE(gate_now().diagnostics_run_active);

    // Without a new request the same start goes on.
    on_start = nullptr;
    finishes.clear();
    EXPECT_EQ(execute_full_diagnostics(DiagnosticRunOptions{}, host, services()).error(), kRunNotAvailable);
    EXPECT_TRUE(continued);
}

TEST_F(FullRun, AnExceptionAfterAdmissionClearsTheMarkAndFinishesTheCapture) {
    after_start = [](DiagnosticRunState&) -> Result<DiagnosticReport> { throw std::runtime_error("phase failed"); };
    EXPECT_THROW((void)execute_full_diagnostics(DiagnosticRunOptions{}, host, services()), std::runtime_error);
    EXPECT_FALSE(gate_now().diagnostics_run_active);
    EXPECT_EQ(finishes, std::vector<std::string>{"diagnostic-run-drop"});
}

TEST_F(FullRun, ASecondRunWhileOneIsUnderWayIsRefused) {
    std::optional<Result<DiagnosticReport>> second;
    after_start = [&](DiagnosticRunState&) -> Result<DiagnosticReport> {
        auto inner = services();
        inner.after_start = nullptr;
        const auto events_before = host.events.size();
        second = execute_full_diagnostics(DiagnosticRunOptions{}, host, inner);
        EXPECT_EQ(host.events.size(), events_before);  // a refusal sends nothing
        return fail(std::string(kRunNotAvailable));
    };
    EXPECT_EQ(execute_full_diagnostics(DiagnosticRunOptions{}, host, services()).error(), kRunNotAvailable);
    ASSERT_TRUE(second);
    ASSERT_FALSE(*second);
    EXPECT_EQ(second->error(), "diagnostics already running");
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_FALSE(gate_now().diagnostics_run_active);
}

// A page that starts afresh reads the run from this record: under way with
// its events so far, then its answer; a refused press changes nothing.
TEST_F(FullRun, TheProcessRecordsTheLatestAdmittedRunAndItsAnswer) {
    auto refusing = services();
    refusing.admission.startup_network_gate = [] { return Result<void>(fail("startup recovery did not reach a terminal state")); };
    (void)execute_full_diagnostics(DiagnosticRunOptions{}, host, refusing);
    EXPECT_TRUE(recorded_run().none);

    DiagnosticReport report;
    report.report_id = "20250304-050607";
    report.summary_status = diagnostic_model::DiagnosticStatus::Limited;
    report.report_path = "/d/Downloads/pyrrox-diagnostics-20250304-050607.txt";
    report.upload_ready_payload = {{"fallback", true}, {"reason", "report build failed: x"}, {"schemaVersion", 1}};
    diagnostic_model::DiagnosticSection section;
    section.key = "diagnostics";
    section.items.push_back(diagnostic_model::DiagnosticCheckResult::make(
        "report-build-fallback", diagnostic_model::DiagnosticStatus::Limited, "m",
        Value{{"cause", {{"error", "x"}, {"kind", "full"}}},
              {"checks", {{"summaryStatus", "warn"}}},
              {"payloadSummary", {{"evidence", std::string(4096, 'e')}}}}));
    section.items.push_back(diagnostic_model::DiagnosticCheckResult::make(
        "environment", diagnostic_model::DiagnosticStatus::Pass, "fine", Value{{"big", std::string(4096, 'b')}}));
    report.sections.push_back(section);

    std::optional<RecordedRun> during;
    std::optional<Result<DiagnosticReport>> second;
    after_start = [&](DiagnosticRunState&) -> Result<DiagnosticReport> {
        emit_diagnostic_progress(host, "preflight", "", "running", 2, std::nullopt);
        auto inner = services();
        inner.after_start = nullptr;
        second = execute_full_diagnostics(DiagnosticRunOptions{}, host, inner);
        during = recorded_run();
        return report;
    };
    auto answer = execute_full_diagnostics(DiagnosticRunOptions{}, host, services());
    ASSERT_TRUE(answer);
    ASSERT_TRUE(second && !*second);
    ASSERT_TRUE(during);
    EXPECT_FALSE(during->none);
    EXPECT_TRUE(during->running);
    ASSERT_EQ(during->progress.size(), 2u);  // the refused press added nothing
    EXPECT_EQ(Value::parse(during->progress[0])["step"], "start");
    EXPECT_EQ(during->progress[1], host.events.back().second);
    EXPECT_FALSE(during->report || during->error);

    const RecordedRun ended = recorded_run();
    EXPECT_FALSE(ended.running);
    EXPECT_EQ(ended.progress, during->progress);
    EXPECT_FALSE(ended.error);
    ASSERT_TRUE(ended.report);
    const Value trimmed = Value::parse(*ended.report);
    EXPECT_EQ(trimmed["reportPath"], report.report_path);
    EXPECT_EQ(trimmed["summaryStatus"], "limited");
    EXPECT_EQ(trimmed["uploadReadyPayload"], (Value{{"fallback", true}, {"reason", "report build failed: x"}}));
    ASSERT_EQ(trimmed["sections"].size(), 1u);
    ASSERT_EQ(trimmed["sections"][0]["items"].size(), 1u);
    EXPECT_EQ(trimmed["sections"][0]["items"][0]["name"], "report-build-fallback");
    EXPECT_EQ(trimmed["sections"][0]["items"][0]["details"],
              (Value{{"cause", {{"error", "x"}, {"kind", "full"}}}, {"checks", {{"summaryStatus", "warn"}}}}));
    EXPECT_LT(ended.report->size(), 1024u);

    // A run that ends with a text, and one that unwinds: each is recorded ended.
    after_start = nullptr;
    (void)execute_full_diagnostics(DiagnosticRunOptions{}, host, services());
    EXPECT_FALSE(recorded_run().running);
    EXPECT_EQ(recorded_run().error, std::string(kRunNotAvailable));
    EXPECT_FALSE(recorded_run().report);
    EXPECT_EQ(recorded_run().progress.size(), 1u);  // this run's own events only
    after_start = [](DiagnosticRunState&) -> Result<DiagnosticReport> { throw std::runtime_error("phase failed"); };
    EXPECT_THROW((void)execute_full_diagnostics(DiagnosticRunOptions{}, host, services()), std::runtime_error);
    EXPECT_FALSE(recorded_run().running);
    EXPECT_EQ(recorded_run().error, std::string(kRunEndedWithoutAnswer));
}

TEST(RecordedRunProgress, AFullRecordKeepsEveryStepsLatestEvent) {
    reset_recorded_run_for_tests();
    note_run_progress("start", "{}");  // no run: nothing
    EXPECT_TRUE(recorded_run().progress.empty());
    note_run_admitted();
    note_run_progress("start", R"({"step":"start"})");
    for (int i = 0; i < 70; ++i) note_run_progress("traffic", R"({"n":)" + std::to_string(i) + "}");
    note_run_progress("done", R"({"step":"done"})");
    const auto progress = recorded_run().progress;
    ASSERT_EQ(progress.size(), kRecordedProgressLimit);
    EXPECT_EQ(progress.front(), R"({"step":"start"})");
    EXPECT_EQ(progress[progress.size() - 2], R"({"n":69})");
    EXPECT_EQ(progress.back(), R"({"step":"done"})");
    reset_recorded_run_for_tests();
}

}  // namespace full_run_test
}  // namespace pyrrox::one_click
