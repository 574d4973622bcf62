// `run_full_diagnostics` through the dispatcher in a program of its own on a
// temporary machine: the preflight report under Downloads for a target that
// is not there, a run without target that opens the live capture and
// answers its own report under Downloads, the capture finished for it, and
// the known folders linked or redirected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/security_descriptor.h"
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

// The known folders the elevated window process writes into, linked or
// redirected (to a data drive's root with a link planted below it, and to the
// machine's own folders with the security Windows gives them), against a
// one-click run, a manual start and stop with the report folder's prune, and a
// settings change: what a link points at keeps its files, a redirected folder
// is written only when this user could make files there, and the refusal
// reaches the page in the answer.
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const char* kDownloads = "{374DE290-123F-4565-9164-39C4925E467B}";

void redirect(const char* value_name, const std::string& windows_text) {
    ASSERT_TRUE(platform::registry_set_value(platform::RegistryHive::CurrentUser, kUserShellFolders, value_name,
                                             platform::RegistryValue::expand_sz(windows_text)));
}

// The drive's root made as a data drive's often is: whoever is signed in may
// change everything on it, the root included.
void data_drive(const std::filesystem::path& root) {
    auto descriptor = platform::parse_security_descriptor("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)");
    ASSERT_TRUE(descriptor && descriptor->dacl);
    ASSERT_TRUE(platform::set_named_security_info(
        root, platform::kDaclSecurityInformation | platform::kProtectedDaclSecurityInformation, nullptr,
        &*descriptor->dacl));
}

void linked(const std::filesystem::path& folder, const std::filesystem::path& target) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(target, folder);
}

// Names and contents below a folder (a long file by its size), links not followed.
std::map<std::string, std::string> contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> seen;
    if (!std::filesystem::exists(folder)) return seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        std::string what = std::filesystem::is_symlink(status) ? "link to " + std::filesystem::read_symlink(entry.path()).string()
                           : std::filesystem::is_directory(status) ? "folder"
                                                                   : read_text(entry.path().string());
        if (what.size() > 80) what = std::to_string(what.size()) + " bytes";
        seen[entry.path().lexically_relative(folder).string()] = what;
    }
    return seen;
}

// The errors a report carries in its checks' details.
std::string report_errors(const json& report) {
    std::string errors;
    for (const auto& section : report.value("sections", json::array())) {
        for (const auto& item : section.value("items", json::array())) {
            const json details = item.value("details", json::object());
            if (details.is_object() && details.contains("error")) errors += details["error"].dump() + "\n";
        }
    }
    return errors;
}

TEST(FullDiagnosticsKnownFolders, LinksAndRedirectionsAgainstARunARecordingAndASettingsChange) {
    constexpr const char* kNotWritable = "does not let this user create files there without elevation";
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        std::function<void(const fs::path& root, const fs::path& outside)> arrange;
        const char* report_refusal;    // none: the reports are written in the Downloads folder as it resolves
        const char* settings_refusal;  // none: the change is stored
        // A folder the user may not write in, which must gain nothing.
        std::function<fs::path(const fs::path& root)> watched = nullptr;
    };
    const auto profile = [](const fs::path& root) { return root / "Users" / "pyrrox"; };
    const auto drive = [](const fs::path& root) { return root / "drive_c"; };
    const std::vector<Row> rows = {
        {"Downloads is a link", [&](const auto& root, const auto& outside) { linked(profile(root) / "Downloads", outside); },
         " is a link", nullptr},
        {"Downloads redirected to C:\\Windows", [](const auto&, const auto&) { redirect(kDownloads, "C:\\Windows"); },
         kNotWritable, nullptr, [&](const fs::path& root) { return drive(root) / "Windows"; }},
        {"Downloads redirected to C:\\Program Files",
         [](const auto&, const auto&) { redirect(kDownloads, "C:\\Program Files"); }, kNotWritable, nullptr,
         [&](const fs::path& root) { return drive(root) / "Program Files"; }},
        {"Downloads redirected to the drive root C:\\", [](const auto&, const auto&) { redirect(kDownloads, "C:\\"); },
         kNotWritable, nullptr, drive},
        {"Downloads redirected to another account's Downloads",
         [](const auto&, const auto&) { redirect(kDownloads, "%USERPROFILE%\\..\\other\\Downloads"); }, kNotWritable,
         nullptr, [](const fs::path& root) { return root / "Users" / "other"; }},
        {"Downloads redirected to another drive's folder the user may write",
         [](const auto& root, const auto&) {
             fs::create_directories(root / "drive_c" / "Data" / "Downloads");
             redirect(kDownloads, "C:\\Data\\Downloads");
         },
         nullptr, nullptr},
        {"Downloads redirected to C:\\ProgramData, where users make files and folders",
         [](const auto&, const auto&) { redirect(kDownloads, "C:\\ProgramData"); }, nullptr, nullptr},
        {"Downloads redirected to a data drive's root with a link at the report folder",
         [&](const auto& root, const auto& outside) {
             data_drive(drive(root));
             linked(drive(root) / "Pyrrox-Diagnostics", outside);
             redirect(kDownloads, "C:\\");
         },
         " is a link", nullptr},
        {"AppData\\Roaming is a link",
         [&](const auto& root, const auto& outside) { linked(profile(root) / "AppData" / "Roaming", outside); },
         nullptr, " is a link"},
        {"the roaming folder redirected to C:\\Windows", [](const auto&, const auto&) { redirect("AppData", "C:\\Windows"); },
         nullptr, kNotWritable, [&](const fs::path& root) { return drive(root) / "Windows"; }},
        {"the roaming folder redirected to another account's",
         [](const auto&, const auto&) { redirect("AppData", "%USERPROFILE%\\..\\other\\AppData\\Roaming"); }, nullptr,
         kNotWritable, [](const fs::path& root) { return root / "Users" / "other"; }},
        {"the roaming folder redirected to a data drive's root with a link at the client's folder",
         [&](const auto& root, const auto& outside) {
             data_drive(drive(root));
             linked(drive(root) / "pyrrox-desktop", outside);
             redirect("AppData", "C:\\");
         },
         nullptr, " is a link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        pyrrox::testing::TempMachine machine;
        const fs::path outside = machine.root() / "outside";
        fs::create_directories(outside);
        // More report-named files than the prune keeps, where a link points.
        for (int i = 0; i < 60; ++i) {
            std::ofstream(outside / ("pyrrox-diagnostics-202001010000" + std::to_string(10 + i) + "-1.txt"),
                          std::ios::binary)
                << "planted " << i;
        }
        row.arrange(machine.root(), outside);
        const auto outside_before = contents(outside);
        const auto watched_before = row.watched ? contents(row.watched(machine.root())) : std::map<std::string, std::string>{};
        pyrrox::testing::PipedProcess probe((pyrrox::testing::build_dir() / "runtime_commands_probe").string(), {},
                                            machine.elevated_environment());

        probe.write_line("commit_settings " +
                         json{{"expectedRevision", 0}, {"patch", {{"proxyMode", "rule"}}}}.dump());
        const std::string settings = probe.read_line();
        if (row.settings_refusal) {
            EXPECT_TRUE(settings.starts_with("failed ")) << settings;
            EXPECT_NE(settings.find(row.settings_refusal), std::string::npos) << settings;
        } else {
            EXPECT_TRUE(settings.starts_with("ok ")) << settings;
        }

        if (!row.settings_refusal) {
            const auto downloads = platform::known_folder_path(platform::KnownFolder::Downloads).value();
            probe.write_line("run_full_diagnostics " + json{{"options", json::object()}}.dump());
            const std::string answer = probe.read_line();
            if (row.report_refusal) {
                // No report file could be made there: the run fails with the refusal as its reason.
                EXPECT_TRUE(answer.starts_with("failed diagnostics_report_not_written:cause=")) << answer;
                EXPECT_NE(answer.find(row.report_refusal), std::string::npos) << answer.substr(0, 2000);
                // The answer names the folder it was refused, as the known folder names it.
                EXPECT_NE(answer.find(";folder=" + (downloads / "Pyrrox-Diagnostics").string() + ";error="),
                          std::string::npos)
                    << answer.substr(0, 2000);
            } else {
                ASSERT_TRUE(answer.starts_with("ok ")) << answer;
                const json report = json::parse(answer.substr(3));
                const std::string path = report.value("reportPath", "");
                EXPECT_TRUE(path.starts_with((downloads / "Pyrrox-Diagnostics").string())) << path;
                EXPECT_FALSE(read_text(path).empty()) << path;
                EXPECT_EQ(report_errors(report).find("refused "), std::string::npos) << answer.substr(0, 2000);
            }

            // A recording: its start resolves the report folder (and prunes it), its stop writes both reports.
            probe.write_line("start_manual_diagnostics");
            const std::string started = probe.read_line();
            if (row.report_refusal) {
                EXPECT_TRUE(started.starts_with("failed ")) << started;
                EXPECT_NE(started.find(row.report_refusal), std::string::npos) << started;
            } else {
                ASSERT_TRUE(started.starts_with("ok ")) << started;
                const json state = json::parse(started.substr(3));
                const std::string report_id = state.value("reportId", "");
                ASSERT_FALSE(report_id.empty()) << started;
                probe.write_line("stop_manual_diagnostics");
                const std::string stopped = probe.read_line();
                EXPECT_TRUE(stopped.starts_with("ok ")) << stopped;
                for (const std::string& name : {"pyrrox-manual-diagnostics-" + report_id + ".txt",
                                                "pyrrox-manual-diagnostics-" + report_id + ".jsonl"}) {
                    EXPECT_FALSE(read_text((downloads / "Pyrrox-Diagnostics" / name).string()).empty()) << name;
                }
            }
        }
        probe.write_line("exit");
        probe.finish();

        EXPECT_EQ(contents(outside), outside_before) << "what a link points at changed";
        if (row.watched) {
            EXPECT_EQ(contents(row.watched(machine.root())), watched_before) << "something was made in a folder the user may not write";
        }
    }
}

}  // namespace
}  // namespace pyrrox::commands::diagnostics
