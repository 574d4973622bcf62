/*
 * Writes preflight reports for a target check that failed and checks both the returned report and
 * what reaches the disk. The first test follows a normal write from the failure, through the
 * payload and the section item, to the file text. The second makes the folder lookup fail and then
 * the write itself, and expects each to become an extra item while the report is still returned.
 * Report names depend on the clock, so the tests work out the stamp from the same FakeTime they
 * pass in.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/short_report_checks.h"
#include "services/diagnostics/report/report_location.h"
#include "services/diagnostics/report/report_text.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::one_click {
namespace preflight_report_test {

using diagnostic_model::DiagnosticStatus;
using json::Value;
using testing::FakeTime;

// A failure with no match among one available node. Its message, details and code all reappear in
// the report, which is why the expected values below repeat them.
TargetCheckFailure not_found() {
    return TargetCheckFailure{"未找到名称为“missing”的唯一诊断节点",
                              Value{{"targetNodeName", "missing"}, {"matchCount", 0}, {"availableNodeCount", 1}},
                              "target-not-found"};
}

// Spells out the folder by hand instead of asking diagnostic_report_directory, so a change to the
// folder the reports go to fails the path check.
platform::Path downloads_folder() {
    return platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
}

TEST(PreflightReportTest, WritesTheWholeReportUnderDownloads) {
    testing::TempMachine machine;
    FakeTime time;
    auto report = write_preflight_report(DiagnosticRedaction::Default, not_found(),
                                         standard_short_report_files(time, time));
    test_support::expect_short_report_head(report, time, DiagnosticStatus::Skipped, kDefaultRedactionPolicy);
    const std::string stamp = test_support::report_stamp(time);
    // One object checked in two places, the upload payload and the section item. Both flags are
    // false because the report stands for a run that ended before any capture or runtime change.
    const Value details = {{"captureStarted", false},
                           {"code", "target-not-found"},
                           {"details", {{"availableNodeCount", 1}, {"matchCount", 0}, {"targetNodeName", "missing"}}},
                           {"message", "未找到名称为“missing”的唯一诊断节点"},
                           {"runtimeMutationStarted", false},
                           {"status", "skipped"}};
    EXPECT_EQ(report.upload_ready_payload, (Value{{"diagnosticPreflight", details}, {"schemaVersion", 1}}));
    // The counts are asserted, not just expected, because the lines after them index into the
    // vectors.
    ASSERT_EQ(report.sections.size(), 1u);
    const auto& section = report.sections[0];
    EXPECT_EQ(section.key, "diagnostic-preflight");
    EXPECT_EQ(section.title, "Diagnostic Preflight");
    EXPECT_EQ(section.status, DiagnosticStatus::Skipped);
    ASSERT_EQ(section.items.size(), 1u);
    EXPECT_EQ(section.items[0].name, "target-node");
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Skipped);
    EXPECT_EQ(section.items[0].message, "诊断目标校验未通过，已跳过抓包和运行态变更");
    EXPECT_EQ(section.items[0].details, details);

    const platform::Path file = downloads_folder() / ("pyrrox-diagnostics-" + stamp + ".txt");
    EXPECT_EQ(report.report_path, file.string());
    auto text = platform::read_file(file);
    ASSERT_TRUE(text) << text.error();
    // The file has to hold exactly the rendering of the returned report, so the report must not
    // change between being written and being returned.
    EXPECT_EQ(*text, diagnostic_report::render_diagnostic_report_text(report));

    auto debug = write_preflight_report(DiagnosticRedaction::Debug, not_found(), standard_short_report_files(time, time));
    EXPECT_EQ(debug.redaction_policy, kDebugRedactionPolicy);
    EXPECT_NE(debug.report_id, report.report_id);  // a second report of the same second keeps both files
}

TEST(PreflightReportTest, AFailingFolderOrWriteIsAnItemAndNamesNoFile) {
    testing::TempMachine machine;
    FakeTime time;
    {
        test_support::fault_report_folders();
        auto report = write_preflight_report(DiagnosticRedaction::Default, not_found(),
                                             standard_short_report_files(time, time));
        // Cleared before the next block, which needs a working folder lookup to get as far as the
        // write.
        ASSERT_TRUE(platform::sim::clear_faults());
        // An empty path is how the report says that no file exists; the reason is in the second
        // item, after the target check's own.
        EXPECT_EQ(report.report_path, "");
        ASSERT_EQ(report.sections[0].items.size(), 2u);
        const auto& item = report.sections[0].items[1];
        EXPECT_EQ(item.name, "preflight-report-directory");
        EXPECT_EQ(item.status, DiagnosticStatus::Fail);
        EXPECT_EQ(item.message, "诊断报告目录不可用");
        EXPECT_EQ(item.details, (Value{{"error", "download directory unavailable"}, {"cause", "folder-unavailable"}}));
        // The failed item does not raise the outcome: section and summary stay Skipped, since they
        // describe the target check and not the saving of the report.
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Skipped);
        EXPECT_EQ(report.sections[0].status, DiagnosticStatus::Skipped);
    }
    {
        // A folder under the file's own name, made once the stamp is taken: the write fails on the machine.
        ShortReportFiles files = standard_short_report_files(time, time);
        // Does the real lookup, then creates a directory with the exact name the report file is
        // about to get. A file cannot be written over a directory, so the lookup succeeds and only
        // the write fails. A lookup error is passed on unchanged.
        files.report_directory = [&time]() -> Result<platform::Path> {
            auto folder = diagnostic_report::diagnostic_report_directory();
            if (!folder) return folder;
            const std::string stamp =
                test_support::report_stamp(time);
            EXPECT_TRUE(platform::create_directories(*folder / ("pyrrox-diagnostics-" + stamp + ".txt")));
            return folder;
        };
        auto report = write_preflight_report(DiagnosticRedaction::Default, not_found(), files);
        EXPECT_EQ(report.report_path, "");
        ASSERT_EQ(report.sections[0].items.size(), 2u);
        const auto& item = report.sections[0].items[1];
        EXPECT_EQ(item.name, "preflight-report-write");
        EXPECT_EQ(item.status, DiagnosticStatus::Fail);
        EXPECT_EQ(item.message, "诊断前置报告无法写入磁盘");
        // The system's wording differs between machines, so only the marker in front of the error
        // number is looked for; the cause is a fixed word and is compared in full.
        EXPECT_NE(item.details["error"].get<std::string>().find(" (os error "), std::string::npos) << item.details;
        EXPECT_EQ(item.details["cause"], "taken") << item.details;
        // Names the folder that was to hold the report, not the blocked path inside it.
        EXPECT_EQ(item.details["folder"], diagnostic_report::diagnostic_report_directory()->string());
        EXPECT_EQ(report.summary_status, DiagnosticStatus::Skipped);
    }
}

}  // namespace preflight_report_test
}  // namespace pyrrox::one_click
