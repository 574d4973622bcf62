// `run_full_diagnostics` through the dispatcher in a program of its own on a
// temporary machine: the preflight report under Downloads for a target that
// is not there, and a run without target that opens the live capture and
// answers its own report under Downloads, the capture finished for it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/diagnostics/report/report_location.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::diagnostics {
namespace {

using nlohmann::json;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FullDiagnosticsCommand : public ::testing::Test {
protected:
    FullDiagnosticsCommand()
        : probe((pyrrox::testing::build_dir() / "runtime_commands_probe").string(), {},
                machine.elevated_environment()) {}
    ~FullDiagnosticsCommand() override {
        probe.write_line("exit");
        probe.finish();
    }

    std::string command(const std::string& name, const json& payload) {
        probe.write_line(name + " " + payload.dump());
        return probe.read_line();
    }
    std::vector<json> progress() {
        probe.write_line("events diagnostic-progress");
        std::vector<json> events;
        for (const auto& payload : json::parse(probe.read_line())) events.push_back(json::parse(payload.get<std::string>()));
        return events;
    }

    pyrrox::testing::TempMachine machine;
    pyrrox::testing::PipedProcess probe;
};

TEST_F(FullDiagnosticsCommand, AMissingTargetAnswersThePreflightReportWrittenUnderDownloads) {
    const std::string answer = command("run_full_diagnostics", json{{"options", {{"targetNodeName", "missing"}}}});
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    const std::string body = answer.substr(3);
    // The report's own writer: its keys in declaration order.
    EXPECT_TRUE(body.starts_with(R"({"reportId":")")) << body;
    const json report = json::parse(body);
    EXPECT_EQ(report["sections"][0]["key"], "diagnostic-preflight");
    EXPECT_EQ(report["sections"][0]["items"][0]["details"]["code"], "target-not-found");
    const std::string folder = diagnostic_report::diagnostic_report_directory().value().string();
    const std::string path = report["reportPath"];
    EXPECT_TRUE(path.starts_with(folder)) << path;
    EXPECT_NE(read_text(path).find("diagnostic-preflight"), std::string::npos);

    std::vector<std::string> steps;
    for (const auto& event : progress()) steps.push_back(event["step"].get<std::string>() + "/" + event["status"].get<std::string>());
    EXPECT_EQ(steps, (std::vector<std::string>{"start/running", "preflight/failed", "report/done", "done/done"}));
}

TEST_F(FullDiagnosticsCommand, ARunWithoutTargetAnswersItsReportUnderDownloadsWithTheCaptureFinishedForIt) {
    const std::string answer = command("run_full_diagnostics", json{{"options", json::object()}});
    ASSERT_TRUE(answer.starts_with("ok ")) << answer;
    const json report = json::parse(answer.substr(3));
    const std::string folder = diagnostic_report::diagnostic_report_directory().value().string();
    const std::string path = report["reportPath"];
    EXPECT_TRUE(path.starts_with(folder)) << path;
    EXPECT_FALSE(read_text(path).empty()) << path;
    EXPECT_FALSE(report["sections"].empty());

    std::vector<std::string> steps;
    for (const auto& event : progress()) steps.push_back(event["step"].get<std::string>() + "/" + event["status"].get<std::string>());
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(steps.end() - 4, steps.end()),
              (std::vector<std::string>{"final-snapshot/running", "report/running", "report/done", "done/done"}));

    auto state = kernel_live_capture::read_kernel_diagnostic_state();
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(*state);
    const auto& capture = **state;
    EXPECT_EQ(capture.reason, "automatic-full-diagnostics");
    EXPECT_TRUE(capture.stopped_at);
    for (const std::string& log : {capture.access_log, capture.error_log, capture.process_log}) {
        const std::string text = read_text(log);
        EXPECT_NE(text.find("sing-box-diagnostic-enable reason=automatic-full-diagnostics "), std::string::npos) << log;
        EXPECT_NE(text.find("sing-box-diagnostic-finish reason=automatic-full-diagnostics-report "), std::string::npos)
            << log;
        EXPECT_EQ(text.find("reason=diagnostic-run-drop"), std::string::npos) << log;
    }
    // The gate is free again: the next run ends with its report too.
    EXPECT_TRUE(command("run_full_diagnostics", json{{"options", json::array()}}).starts_with("ok "));
}

}  // namespace
}  // namespace pyrrox::commands::diagnostics
