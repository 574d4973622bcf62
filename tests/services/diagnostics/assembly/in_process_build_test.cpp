// The in-process road: the legacy names folded on the way to the runner, the
// runner's report handed back field for field with its two files under the
// simulated Downloads, and what makes the road fail.
#include "services/diagnostics/assembly/in_process_build.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/known_folders.h"
#include "services/diagnostics/assembly/report_with_fallback.h"
#include "services/diagnostics/runner/runner_fixture.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_assembly {
namespace in_process_build_test {

using diagnostic_model::DiagnosticReport;
using diagnostic_model::RunnerInput;
using json::Value;

// The fixture as the one-click run hands it over (its names current).
Value document() { return diagnostic_runner::testing::fixture_document(); }

// Notes the input it was given and returns a prepared answer. An empty `seen` means the runner was
// not reached. The function it hands out holds `this`, so the object must outlive the build that
// uses it.
struct SeenRunner {
    std::optional<RunnerInput> seen;
    Result<DiagnosticReport> answer = fail("not run");

    ReportRunner runner() {
        return [this](RunnerInput input, const diagnostic_runner::ChecksMade&) {
            seen = input;
            return answer;
        };
    }
};

TEST(InProcessReportBuild, LegacyNamesArriveFoldedAtTheRunner) {
    // Shows which name wins. With both legacy names present, "k" from the kernel name beats "x"
    // from the older one; a current name beats a legacy one. In the last row the kernel name holds
    // null and still wins, so the 3 behind it is dropped.
    const struct {
        const char* name;
        Value members;  // added to a document without the two current names
        Value summary, logs;
    } rows[] = {
        {"KernelBeforeXray", {{"kernelConfigSummaryAfter", "k"}, {"xrayConfigSummaryAfter", "x"}}, "k", nullptr},
        {"XrayOnly", {{"xrayDiagnosticLogs", {{"captured", true}}}}, nullptr, {{"captured", true}}},
        {"CurrentWins", {{"singBoxDiagnosticLogs", 1}, {"xrayDiagnosticLogs", 2}}, nullptr, 1},
        {"NullCountsAsPresent", {{"kernelDiagnosticLogs", nullptr}, {"xrayDiagnosticLogs", 3}}, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Value doc = document();
        // The fixture brings the current names with it, and they would win over the legacy names
        // in the rows, so both are taken out before the row's members go in.
        doc.erase("singBoxConfigSummaryAfter");
        doc.erase("singBoxDiagnosticLogs");
        doc.update(row.members);
        SeenRunner runner;
        // The prepared answer is a failure, so the build must fail too; what counts here is the
        // input that reached the runner on the way.
        EXPECT_FALSE(build_diagnostic_report_in_process(doc, runner.runner()));
        ASSERT_TRUE(runner.seen);
        EXPECT_EQ(runner.seen->sing_box_config_summary_after, row.summary);
        EXPECT_EQ(runner.seen->sing_box_diagnostic_logs, row.logs);
    }
}

TEST(InProcessReportBuild, FailuresAreTheReadersAndTheRunnersTexts) {
    SeenRunner runner;
    runner.answer = fail("download directory unavailable");
    auto refused = build_diagnostic_report_in_process(document(), runner.runner());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "download directory unavailable");

    // None of these is an object, so the reader's own error must come back unchanged and the
    // runner must not be called.
    for (Value bad : {Value("text"), Value(7), Value(nullptr), Value(true)}) {
        SeenRunner unused;
        auto read = build_diagnostic_report_in_process(bad, unused.runner());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), RunnerInput::deserialize(bad).error());
        EXPECT_FALSE(unused.seen);
    }
    Value wrong = document();
    // An object with one member of the wrong kind is refused in the same way as a document that is
    // no object.
    wrong["appVersion"] = 5;
    SeenRunner unused;
    auto kind = build_diagnostic_report_in_process(wrong, unused.runner());
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), RunnerInput::deserialize(wrong).error());
}

TEST(InProcessReportBuild, TheRunnersReportAndFilesWithoutAFallback) {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    std::optional<DiagnosticReport> produced;
    AssemblyServices services = standard_assembly_services(time, time);
    // Keeps a copy of the runner's report before handing it back, so that the result can be
    // compared with it field by field; the fallback would have replaced it with a report of one
    // section.
    services.runner = [&](RunnerInput input, const diagnostic_runner::ChecksMade& checks_made) {
        auto report = diagnostic_runner::run_diagnostic_runner(
            std::move(input), diagnostic_runner::testing::fixture_services(time), checks_made);
        if (report) produced = *report;
        return report;
    };
    const DiagnosticReport report = build_diagnostic_report_with_fallback({}, document(), services);
    ASSERT_TRUE(produced);
    EXPECT_EQ(report, *produced);
    EXPECT_EQ(report.sections.size(), 25u);

    auto folder = platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
    auto listed = platform::list_directory(folder);
    ASSERT_TRUE(listed);
    std::set<std::string> names;
    for (const auto& entry : *listed) names.insert(entry.path.filename().string());
    // Exactly the two files of the full report, both named by its id. A file from the fallback
    // would turn up here as an extra name or be missing its partner.
    EXPECT_EQ(names, (std::set<std::string>{"pyrrox-diagnostics-" + report.report_id + ".txt",
                                            "pyrrox-diagnostics-" + report.report_id + ".jsonl"}));
}

}  // namespace in_process_build_test
}  // namespace pyrrox::diagnostic_assembly
