// The session probe's capture steps over the real components in one process:
// the kernel diagnostic log capture started and prepared for the session's
// report, the ownership test the probe installs, live samples through the
// seam, a stopped capture replaced by a new one whose old sample becomes a
// segment; and the preparation's refusals as the probe gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "services/recording/manual_diagnostics/session_records.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";

// Each step's name and the text it printed, in order.
using Answers = std::vector<std::pair<std::string, std::string>>;

Answers answers_of(const std::string& out) {
    Answers answers;
    std::size_t at = 0;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.rfind("begin ", 0) == 0) {
            answers.emplace_back(line.substr(6), "");
        } else if (!answers.empty()) {
            answers.back().second += (answers.back().second.empty() ? "" : "\n") + line;
        }
    }
    return answers;
}

std::string sample(const std::string& capture_id, int revision) {
    return R"({"captureId":")" + capture_id + R"(","sampleRevision":)" + std::to_string(revision) + "}";
}

struct CaptureProbe : ::testing::Test {
    pyrrox::testing::TempMachine machine;

    pyrrox::testing::ProcessResult probe(const std::vector<std::string>& steps) {
        return pyrrox::testing::run_process(pyrrox::testing::helper_executable("manual_session_probe"), steps,
                                            machine.environment());
    }
};

TEST_F(CaptureProbe, PreparedCaptureOwnsItsSamplesUntilAStopAndANewPreparationReplaceIt) {
    const std::string id_a = std::string("{\"liveCaptureId\":\"") + kA + "\"}";
    auto run = probe({"create", "R1", "2025-03-04T05:06:07+00:00", ";", "capture-start", ";", "prepare", "R1", ";",
                      "prepare", "R1", ";", "observation", "R2", ";",
                      // The state names a capture id the test knows.
                      "patch-state", id_a, ";", "owned", "R1", kA, ";", "owned", "R1", kB, ";", "owned", "R2", kA,
                      ";", "live", "R1", sample(kA, 5), ";", "live", "R1", sample(kA, 5), ";", "live", "R1",
                      sample(kA, 6), ";", "live", "R1", sample(kB, 9), ";", "live", "R2", sample(kA, 9), ";",
                      "stop-capture", ";", "prepare", "R1", ";", "owned", "R1", kA, ";", "stop-capture", ";",
                      "read"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const Answers answers = answers_of(run.out);
    ASSERT_EQ(answers.size(), 19u) << run.out;

    const std::regex prepared("prepared ([0-9a-f]{32})");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(answers[2].second, first, prepared)) << answers[2].second;
    // The same report again keeps the capture.
    EXPECT_EQ(answers[3].second, answers[2].second);
    EXPECT_EQ(answers[4].second,
              R"({"captured":false,"historyReplayed":false,"limitedReason":"capture_not_started","prepared":false,"status":"limited"})");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"patch-state", "patched"}, {"owned", "Owned"}, {"owned", "NotOwned"}, {"owned", "NotOwned"},
        {"live", "true"},           {"live", "false"},  {"live", "true"},      {"live", "false"},
        {"live", "false"},          {"stop-capture", "stopped"}};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answers[5 + i], expected[i]) << i;
    ASSERT_TRUE(std::regex_match(answers[15].second, second, prepared)) << answers[15].second;
    EXPECT_NE(second[1].str(), first[1].str());
    EXPECT_EQ(answers[16].second, "NotOwned");

    auto session = manual_diagnostics::parse_session_file(answers[18].second);
    ASSERT_TRUE(session) << session.error() << "\n" << answers[18].second;
    std::vector<const manual_diagnostics::ManualDiagnosticEvent*> live, segments;
    for (const auto& event : session->events) {
        if (event.key == "manual.routing.live") live.push_back(&event);
        if (event.key == "manual.routing.segment") segments.push_back(&event);
    }
    // One current sample, the new capture's (its worker's last); the test's
    // newest sample of the replaced capture kept as a segment.
    ASSERT_EQ(live.size(), 1u) << answers[18].second;
    EXPECT_EQ(live[0]->details["captureId"], second[1].str());
    const auto kept = std::find_if(segments.begin(), segments.end(), [](const auto* event) {
        return event->details.value("captureId", "") == kA;
    });
    ASSERT_NE(kept, segments.end()) << answers[18].second;
    EXPECT_EQ((*kept)->details["sampleRevision"], 6);
    EXPECT_EQ((*kept)->details["archiveReason"], "capture_replaced");
}

// Each run ends with the step that fails: its text, exit status 1.
TEST_F(CaptureProbe, RefusalsComeBackAsTheirTexts) {
    const struct {
        std::vector<std::string> steps;
        std::string answer;
    } cases[] = {
        {{"prepare", "R1"}, "error: capture_not_prepared"},
        {{"patch-state", "{\"reason\":\"x\"}"}, "error: no kernel diagnostic log state"},
        {{"capture-start", ";", "prepare", "R1", ";", "prepare", "R2"}, "error: capture_previous_worker_stopping"},
        {{"capture-start", ";", "patch-state", "{\"manualReportId\":\"R2\"}", ";", "prepare", "R1"},
         "error: capture_report_changed"},
        {{"capture-start", ";", "patch-state", "{\"reason\":\"other\"}", ";", "prepare", "R1"},
         "error: capture_owner_changed"},
        {{"capture-start", ";", "patch-state", "[1]"}, "error: the patch is no JSON object"},
    };
    for (const auto& c : cases) {
        pyrrox::testing::TempMachine fresh;
        auto run = pyrrox::testing::run_process(pyrrox::testing::helper_executable("manual_session_probe"), c.steps,
                                                fresh.environment());
        EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
        const Answers answers = answers_of(run.out);
        ASSERT_FALSE(answers.empty()) << run.out;
        EXPECT_EQ(answers.back().second, c.answer) << run.out;
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control
