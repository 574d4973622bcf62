#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/cache_clear/progress/cache_clear_evidence.h"
#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/recording_host.h"
#include "services/diagnostics/one_click/short_report_checks.h"
#include "services/diagnostics/report/report_location.h"
#include "services/diagnostics/report/report_text.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::one_click {
namespace handoff_test {

using diagnostic_model::DiagnosticStatus;
using json::Value;
using pyrrox::testing::FakeTime;
using test_support::RecordingHost;

void request_handoff(bool requested) {
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_cancel_requested = requested;
}

// A capture double: every finish it is asked for, answered by `answer`.
struct CaptureDouble {
    std::vector<std::string> finishes;
    Result<Value> answer = Value{{"captured", true}, {"active", false}};

    DiagnosticRunGuard guard() {
        return DiagnosticRunGuard::active([this](std::string_view reason) -> Result<Value> {
            finishes.emplace_back(reason);
            return answer;
        });
    }
};

TEST(RunLiveCaptureFinishTest, FinishesOnceAndThenSaysWhyNothingWasCaptured) {
    const Value not_started_yet{{"active", false}, {"captured", false}, {"startError", nullptr}};
    {
        CaptureDouble capture;
        auto guard = capture.guard();
        EXPECT_EQ(finish_run_live_capture(guard, "cache-clear-handoff"), capture.answer.value());
        EXPECT_EQ(finish_run_live_capture(guard, "automatic-full-diagnostics-report"), not_started_yet);
        EXPECT_EQ(capture.finishes, std::vector<std::string>{"cache-clear-handoff"});
    }
    {
        CaptureDouble capture;
        capture.answer = fail("sing-box diagnostic capture is owned by another active process");
        {
            auto guard = capture.guard();
            EXPECT_EQ(finish_run_live_capture(guard, "cache-clear-handoff"),
                      (Value{{"active", false},
                             {"captured", false},
                             {"finishError", "sing-box diagnostic capture is owned by another active process"}}));
            EXPECT_FALSE(guard.capture_active());
        }
        EXPECT_EQ(capture.finishes.size(), 1u);  // a failed finish is not tried again, not even by the guard
    }
    auto failed = DiagnosticRunGuard::start_failed("open capture log failed");
    EXPECT_EQ(finish_run_live_capture(failed, "cache-clear-handoff"),
              (Value{{"active", false}, {"captured", false}, {"startError", "open capture log failed"}}));
}

const Value kObservations{{"start", {{"diagnosticStartedAt", "2025-03-04T05:06:07+00:00"}}}};
const Value kKernelLogs{{"captured", true}, {"active", false}, {"logFiles", Value::array()}};

Value handoff_details(std::string_view stage) {
    return diagnostic_evidence::normalize_diagnostic_value(
        Value{{"reason", "cancelled_by_cache_clear"},
              {"stage", std::string(stage)},
              {"networkRecoveryOwner", "cache-clear"},
              {"observations", kObservations},
              {"cacheClear", cache_clear_progress::build_cache_clear_maintenance_evidence()},
              {"kernelLogs", kKernelLogs}},
        "", false);
}

TEST(CacheClearHandoffReportTest, WritesTheWholeReportUnderDownloads) {
    pyrrox::testing::TempMachine machine;
    FakeTime time;
    auto report = write_cache_clear_handoff_report("connection", kObservations, kKernelLogs,
                                                   standard_short_report_files(time, time));
    test_support::expect_short_report_head(report, time, DiagnosticStatus::Limited, "default: sensitive values redacted");
    const std::string stamp = test_support::report_stamp(time);
    const Value details = handoff_details("connection");
    EXPECT_EQ(details["stage"], "connection");
    EXPECT_EQ(details["observations"], kObservations);
    EXPECT_EQ(report.upload_ready_payload, (Value{{"maintenanceHandoff", details}, {"schemaVersion", 1}}));
    ASSERT_EQ(report.sections.size(), 1u);
    const auto& section = report.sections[0];
    EXPECT_EQ(section.key, "cache-clear-handoff");
    EXPECT_EQ(section.title, "Diagnostic maintenance handoff");
    EXPECT_EQ(section.status, DiagnosticStatus::Limited);
    EXPECT_EQ(section.duration_ms, 0u);
    ASSERT_EQ(section.items.size(), 1u);
    EXPECT_EQ(section.items[0].name, "cancelled-by-cache-clear");
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Limited);
    EXPECT_EQ(section.items[0].message, "清缓存已接管网络恢复，诊断停止主动操作并保留已有采集结果。");
    EXPECT_EQ(section.items[0].details, details);

    const platform::Path file = diagnostic_report::diagnostic_report_directory().value() /
                                ("pyrrox-diagnostics-" + stamp + ".txt");
    EXPECT_EQ(report.report_path, file.string());
    auto text = platform::read_file(file);
    ASSERT_TRUE(text) << text.error();
    // Rendered before the path was known.
    auto unwritten = report;
    unwritten.report_path.clear();
    EXPECT_EQ(*text, diagnostic_report::render_diagnostic_report_text(unwritten));
}

TEST(CacheClearHandoffReportTest, AFailingFolderOrWriteIsTheItemReportPersistenceAndNamesNoFile) {
    pyrrox::testing::TempMachine machine;
    FakeTime time;
    const Value persistence_details{{"persisted", false}};
    auto expect_persistence_item = [&](const diagnostic_model::DiagnosticReport& report) {
        EXPECT_EQ(report.report_path, "");
        ASSERT_EQ(report.sections[0].items.size(), 2u);
        const auto& item = report.sections[0].items[1];
        EXPECT_EQ(item.name, "report-persistence");
        EXPECT_EQ(item.status, DiagnosticStatus::Limited);
        EXPECT_EQ(item.message, "诊断结果保留在返回值中，但本次报告落盘失败；不阻止清缓存。");
        EXPECT_EQ(item.details, persistence_details);
        EXPECT_EQ(report.sections[0].status, DiagnosticStatus::Limited);
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Limited);
    };
    {
        test_support::fault_report_folders();
        auto report = write_cache_clear_handoff_report("start", kObservations, kKernelLogs,
                                                       standard_short_report_files(time, time));
        ASSERT_TRUE(platform::sim::clear_faults());
        expect_persistence_item(report);
    }
    {
        // The write of the very file faulted on the machine.
        auto files = standard_short_report_files(time, time);
        test_support::fault_the_write(files, time);
        auto report = write_cache_clear_handoff_report("start", kObservations, kKernelLogs, files);
        ASSERT_TRUE(platform::sim::clear_faults());
        expect_persistence_item(report);
    }
}

struct Checkpoint : ::testing::Test {
    Checkpoint() { request_handoff(false); }
    ~Checkpoint() override { request_handoff(false); }

    pyrrox::testing::TempMachine machine;
    RecordingHost host;
    CaptureDouble capture;
};

DiagnosticRunState admitted_run() {
    auto mark = admit_diagnostic_run(AdmissionChecks{[] { return Result<void>{}; }, [] { return Result<bool>(false); }});
    EXPECT_TRUE(mark) << mark.error();
    return DiagnosticRunState(std::move(mark).value(), DiagnosticRunOptions{});
}

TEST_F(Checkpoint, WithoutARequestTheRunGoesOnUntouched) {
    auto run = admitted_run();
    run.capture.emplace(capture.guard());
    bool revoked = false;
    run.revoke_for_handoff = [&]() -> std::optional<Value> {
        revoked = true;
        return Value{{"status", "intent-restored"}};
    };
    EXPECT_FALSE(is_cache_clear_handoff_requested());
    EXPECT_FALSE(pass_handoff_checkpoint(run, host, standard_short_report_files(host.time, host.time), "start"));
    EXPECT_FALSE(revoked);
    EXPECT_TRUE(capture.finishes.empty());
    EXPECT_TRUE(host.events.empty());
}

TEST_F(Checkpoint, ARequestGivesBackTheIntentFinishesTheCaptureOnceAndEndsWithTheReport) {
    std::optional<diagnostic_model::DiagnosticReport> report;
    {
        auto run = admitted_run();
        run.observations = kObservations;
        run.capture.emplace(capture.guard());
        run.revoke_for_handoff = [&]() -> std::optional<Value> {
            EXPECT_TRUE(capture.finishes.empty());  // given back before the capture ends
            return Value{{"status", "intent-restored"}};
        };
        request_handoff(true);
        EXPECT_TRUE(is_cache_clear_handoff_requested());
        report = pass_handoff_checkpoint(run, host, standard_short_report_files(host.time, host.time), "connection");
        ASSERT_TRUE(report);
    }
    // The guard, gone with the run, finished nothing after the handoff.
    EXPECT_EQ(capture.finishes, std::vector<std::string>{"cache-clear-handoff"});
    const Value& details = report->sections[0].items[0].details;
    EXPECT_EQ(details["stage"], "connection");
    EXPECT_EQ(details["kernelLogs"], capture.answer.value());
    EXPECT_EQ(details["observations"],
              (Value{{"start", kObservations["start"]}, {"temporaryIntentRevocation", {{"status", "intent-restored"}}}}));
    ASSERT_NE(report->report_path, "");
    EXPECT_TRUE(platform::read_file(platform::Path(report->report_path)));

    const auto events = host.progress();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["step"], "done");
    EXPECT_EQ(events[0]["status"], "warn");
    EXPECT_EQ(events[0]["current"], 13);
    EXPECT_EQ(events[0]["message"], "已保存采集结果：" + report->report_path);
    EXPECT_EQ(events[0]["messageKey"], "diagnostics.progressMessage.collectedResultsSaved");
    EXPECT_EQ(events[0]["messageArgs"], (Value{{"detail", report->report_path}}));
}

TEST_F(Checkpoint, WithoutAnIntentToGiveBackTheObservationsStayAsRecorded) {
    auto run = admitted_run();
    run.observations = kObservations;
    run.capture.emplace(DiagnosticRunGuard::start_failed("open capture log failed"));
    run.revoke_for_handoff = [] { return std::optional<Value>(); };
    request_handoff(true);
    auto report = pass_handoff_checkpoint(run, host, standard_short_report_files(host.time, host.time), "start");
    ASSERT_TRUE(report);
    const Value& details = report->sections[0].items[0].details;
    EXPECT_EQ(details["observations"], kObservations);
    EXPECT_EQ(details["kernelLogs"],
              (Value{{"active", false}, {"captured", false}, {"startError", "open capture log failed"}}));
}

}  // namespace handoff_test
}  // namespace pyrrox::one_click
