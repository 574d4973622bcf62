// A manual recording started and stopped through the page's commands in the
// real window's process, while another program of the user rewrites the
// kernel capture's state between the two: a log path that names a file
// outside the user's folders, /proc/self/environ, a link, a pipe, a device,
// a 3 GB sparse file, a relative path, a path through ".." or a capture log's
// name made a second name (a hard link) of a file only administrators may
// read or of the client's sealed node file is refused unread (the report says which source and why, and holds none of the planted
// bytes); a state file that cannot be read (a pipe, a 500 MB file) is set
// aside and the recording still ends, and the next one starts with a capture.
// The copy the session keeps in the common application data allows only
// SYSTEM, Administrators and this user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/app_paths.h"
#include "foundation/log_files.h"
#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/security.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/session_finish.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/build_paths.h"
#include "support/damaged_files.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using kernel_live_capture::KernelDiagnosticLogState;

constexpr const char* kEnvironmentMarker = "planted-environment-marker-5f2c";
constexpr const char* kFileMarker = "planted-file-bytes-9d41";

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ManualCaptureFilesWindow : public ShellProbeTest {
protected:
    void SetUp() override {
        extra_environment.push_back({"PYRROX_TEST_PLANTED_VARIABLE", kEnvironmentMarker});
        ASSERT_NO_FATAL_FAILURE(start_client_window());
    }
    void TearDown() override {
        ShellProbeTest::TearDown();
        for (const auto& planted : planted_here) fs::remove(planted);
    }

    // The command's answer as the page hears it: the state, or {"error"}.
    json command(const std::string& name) {
        const json answered = invoke(name);
        if (answered.value("ok", false) != true) return {{"error", answered.value("error", answered.dump())}};
        const json& value = answered["value"];
        return value.is_string() ? json::parse(value.get<std::string>(), nullptr, false) : value;
    }

    static fs::path state_path() {
        return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
    }
    static fs::path report_folder() {
        return platform::known_folder_path(platform::KnownFolder::Downloads).value() /
               std::string(manual_diagnostics::kReportFolderName);
    }
    static fs::path logs() { return log_files::log_directory().value(); }

    // The final event log's "manual.stop" details of a report.
    static json stop_details(const std::string& report_id) {
        std::istringstream lines(file_text(report_folder() / manual_diagnostics::store::final_event_log_name(report_id)));
        for (std::string line; std::getline(lines, line);) {
            json parsed = json::parse(line, nullptr, false);
            if (parsed.value("type", "") == "event" && parsed["event"].value("key", "") == "manual.stop") {
                return parsed["event"]["details"];
            }
        }
        return nullptr;
    }
    // Both final report files of a report.
    static std::string final_reports(const std::string& report_id) {
        return file_text(report_folder() / manual_diagnostics::store::final_report_name(report_id)) +
               file_text(report_folder() / manual_diagnostics::store::final_event_log_name(report_id));
    }

    // A recording started from the page; its report id.
    std::string start_recording() {
        const json started = command("start_manual_diagnostics");
        EXPECT_EQ(started.value("active", false), true) << started.dump();
        return started.value("reportId", "");
    }

    // The running capture once the start has bound it to the report.
    static std::optional<KernelDiagnosticLogState> bound_capture(const std::string& report_id) {
        std::optional<KernelDiagnosticLogState> capture;
        const bool bound = wait_until([&] {
            auto read = kernel_live_capture::read_kernel_diagnostic_state();
            capture = read ? *read : std::nullopt;
            return capture && capture->running() && capture->manual_report_id == report_id;
        });
        EXPECT_TRUE(bound) << (capture ? kernel_live_capture::kernel_diagnostic_state_text(*capture) : "no state");
        return bound ? capture : std::nullopt;
    }

    // The working folder of the window's process (the driver's descendant running pyrrox).
    fs::path window_process_folder() const {
        std::error_code ec;
        const fs::path executable = fs::canonical(pyrrox_executable(), ec);
        for (int pid : driver->started_processes()) {
            const fs::path proc = "/proc/" + std::to_string(pid);
            if (fs::read_symlink(proc / "exe", ec) == executable) return fs::read_symlink(proc / "cwd", ec);
        }
        return {};
    }

    std::vector<fs::path> planted_here;
};

TEST_F(ManualCaptureFilesWindow, EveryPlantedLogPathIsRefusedUnreadAndTheRecordingStops) {
    TempDir outside;
    const fs::path admin_only = fs::path(outside.path()) / "admin-only.log";
    std::ofstream(admin_only, std::ios::binary) << kFileMarker << "\n";
    fs::permissions(admin_only, fs::perms::owner_read | fs::perms::owner_write);
    const fs::path documents = platform::known_folder_path(platform::KnownFolder::Documents).value();
    fs::create_directories(documents);
    const fs::path sparse = documents / "sing-box-diagnostic-access-sparse.log";
    {
        std::ofstream out(sparse, std::ios::binary);
        out.seekp(3LL * 1024 * 1024 * 1024 - 64);
        out << kFileMarker << "\n";
    }
    const std::uintmax_t sparse_size = fs::file_size(sparse);
    const fs::path client_folder = logs().parent_path();
    std::ofstream(client_folder / "sing-box-diagnostic-error-beside.log", std::ios::binary) << kFileMarker << "\n";
    // A relative path would be opened against the window process's working folder.
    const fs::path relative = "sing-box-diagnostic-process-relative.log";
    const fs::path working = window_process_folder();
    ASSERT_FALSE(working.empty());
    std::ofstream(working / relative, std::ios::binary) << kFileMarker << "\n";
    planted_here.push_back(working / relative);
    fs::create_directories(logs());
    const fs::path link = logs() / "sing-box-diagnostic-access-link.log";
    fs::create_symlink(admin_only, link);
    const fs::path fifo = logs() / "sing-box-diagnostic-error-fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Second names, at capture logs' names, of the file only administrators
    // may read and of the client's own sealed node file.
    const fs::path hard_outside = logs() / "sing-box-diagnostic-access-hard.log";
    fs::create_hard_link(admin_only, hard_outside);
    runtime_state::ProxyNode sealed_node;
    sealed_node.id = "sealed-node-id-7c1e";
    sealed_node.name = "sealed-node-name-7c1e";
    sealed_node.url = "vless://0b7e3c1a-5d2f-4e8a-9c6b-7f1d2e3a4b5c@sealed-node-host-7c1e.example:443";
    sealed_node.valid = true;
    ASSERT_TRUE(sealed_store::persist_active_node_context(sealed_node));
    const fs::path sealed = sealed_store::sealed_record_path().value();
    const json envelope = json::parse(file_text(sealed));
    const std::string sealed_ciphertext = envelope.at("ciphertext").get<std::string>();
    const std::string sealed_binding = envelope.at("deviceBindingHash").get<std::string>();
    ASSERT_FALSE(sealed_ciphertext.empty());
    const fs::path hard_sealed = logs() / "sing-box-diagnostic-process-sealed.log";
    fs::create_hard_link(sealed, hard_sealed);

    const struct {
        std::string source;  // access, error or process
        std::string path;
        std::string kind;
    } cases[] = {
        {"access", admin_only.string(), "outsideLogFolder"},
        {"error", "/proc/self/environ", "outsideLogFolder"},
        {"process", link.string(), "link"},
        {"access", fifo.string(), "notRegularFile"},
        {"error", "/dev/zero", "outsideLogFolder"},
        {"process", sparse.string(), "outsideLogFolder"},
        {"access", relative.string(), "relative"},
        {"error", (logs() / ".." / "sing-box-diagnostic-error-beside.log").string(), "dotSegment"},
        {"access", hard_outside.string(), "hardLink"},
        {"process", hard_sealed.string(), "hardLink"},
    };
    const std::string user = platform::current_user_sid_string().value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " " + c.path);
        const std::string report_id = start_recording();
        ASSERT_FALSE(report_id.empty());

        // The session's copy in the common application data, and its folder.
        const fs::path common = app_paths::manual_diagnostics_marker_fallback_path().value();
        for (const fs::path& guarded : {common, common.parent_path()}) {
            auto descriptor = platform::get_named_security_info(guarded, platform::kDaclSecurityInformation);
            ASSERT_TRUE(descriptor && *descriptor && (*descriptor)->dacl) << guarded;
            for (const auto& ace : (*descriptor)->dacl->aces) {
                const std::string sid = platform::sid_text(ace.sid);
                EXPECT_TRUE(sid == "S-1-5-18" || sid == "S-1-5-32-544" || sid == user) << guarded << " allows " << sid;
            }
        }

        // Another program of the user rewrites one of the capture's paths.
        auto bound = bound_capture(report_id);
        ASSERT_TRUE(bound);
        KernelDiagnosticLogState state = *bound;
        std::string& field = c.source == "access" ? state.access_log : c.source == "error" ? state.error_log : state.process_log;
        field = c.path;
        ASSERT_TRUE(kernel_live_capture::write_kernel_diagnostic_state(state));

        const json stopped = command("stop_manual_diagnostics");
        EXPECT_EQ(stopped.value("active", true), false) << stopped.dump();
        EXPECT_EQ(command("get_manual_diagnostics_state").value("active", true), false);

        const json logs_report = stop_details(report_id)["singBoxDiagnosticLogs"];
        ASSERT_TRUE(logs_report.is_object()) << stop_details(report_id).dump().substr(0, 2000);
        const json& refused = logs_report["logs"][c.source];
        EXPECT_EQ(refused.value("pathKind", ""), c.kind) << refused.dump();
        EXPECT_TRUE(refused["error"].is_string()) << refused.dump();
        EXPECT_FALSE(refused.contains("tail")) << refused.dump();
        for (const char* other : {"access", "error", "process"}) {
            if (other == c.source) continue;
            EXPECT_EQ(logs_report["logs"][other].value("exists", false), true) << other << logs_report["logs"][other].dump();
            EXPECT_FALSE(logs_report["logs"][other].contains("error")) << other << logs_report["logs"][other].dump();
        }
        const std::string reports = final_reports(report_id);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.find(kFileMarker), std::string::npos);
        EXPECT_EQ(reports.find(kEnvironmentMarker), std::string::npos);
        EXPECT_EQ(reports.find(sealed_ciphertext), std::string::npos);
        EXPECT_EQ(reports.find(sealed_binding), std::string::npos);
    }
    // Nothing was written through the link or into the pipe, and the sparse file is as it was.
    EXPECT_EQ(file_text(admin_only), std::string(kFileMarker) + "\n");
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(fs::file_size(sparse), sparse_size);
}

TEST_F(ManualCaptureFilesWindow, ADamagedCaptureStateIsSetAsideAndNeitherStopNorStartIsHeld) {
    int round = 0;
    for (const DamagedFile& c : damaged_state_files()) {
        SCOPED_TRACE(c.name);
        ++round;
        const std::string report_id = start_recording();
        ASSERT_FALSE(report_id.empty());
        fs::remove(state_path());
        c.plant(state_path());

        const json stopped = command("stop_manual_diagnostics");
        EXPECT_EQ(stopped.value("active", true), false) << stopped.dump();
        const std::string kept = std::string(kernel_live_capture::kStateFileName) + ".damaged" +
                                 (round == 1 ? std::string() : "-" + std::to_string(round));
        const json logs_report = stop_details(report_id)["singBoxDiagnosticLogs"];
        EXPECT_EQ(logs_report.value("captured", true), false) << logs_report.dump();
        EXPECT_EQ(logs_report.value("active", true), false) << logs_report.dump();
        EXPECT_TRUE(logs_report["finishError"].is_string()) << logs_report.dump();
        EXPECT_EQ(logs_report.value("damagedStateKeptAs", ""), kept) << logs_report.dump();
        EXPECT_FALSE(fs::exists(fs::symlink_status(state_path())));
        EXPECT_EQ(fs::symlink_status(state_path().parent_path() / kept).type(), c.type);

        // The next recording starts with a capture of its own, and stops.
        const std::string next = start_recording();
        ASSERT_FALSE(next.empty());
        EXPECT_TRUE(bound_capture(next));
        EXPECT_EQ(command("stop_manual_diagnostics").value("active", true), false);
        EXPECT_EQ(stop_details(next)["singBoxDiagnosticLogs"].value("prepared", false), true);
    }
}

}  // namespace
}  // namespace pyrrox::testing
