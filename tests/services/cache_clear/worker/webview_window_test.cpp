// The web view inventory, the live owner of its folder and the restart against
// the real WebKitGTK under an X display: the shell probe with a window on a
// data folder of the simulated local folder, driven through its standard input.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/child_process.h"
#include "platform/file_security.h"
#include "platform/known_folders.h"
#include "platform/process_calls.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/webdriver_session.h"
#include "support/x_window.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pyrrox::testing::PipedProcess;

// The next answer of the probe that begins with `prefix` (other lines skipped).
std::string answer_to(PipedProcess& probe, const std::string& prefix) {
    for (std::string line = probe.read_line(); !line.empty(); line = probe.read_line()) {
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return "(the probe ended)";
}

std::set<std::uint32_t> snapshot_ids() {
    std::set<std::uint32_t> ids;
    auto snapshot = platform::winproc::create_toolhelp32_snapshot(platform::winproc::kTh32csSnapProcess, 0);
    if (!snapshot) return ids;
    platform::winproc::ProcessEntry32W entry;
    for (bool more = snapshot->first(&entry); more; more = snapshot->next(&entry)) ids.insert(entry.th32_process_id);
    return ids;
}

// The display once the window "profile" (at 0, 640) shows the probe's page,
// kept for a person to look at; whether it came within 20 s.
bool keep_display_with_profile_page(const std::string& name) {
    std::string shot;
    const bool painted = pyrrox::testing::wait_until(
        [&] {
            auto picture = pyrrox::testing::capture_display();
            if (!picture) return false;
            shot = *picture;
            auto image = pyrrox::testing::decode_png(shot);
            if (!image || image->width < 400 || image->height < 900) return false;
            const auto pixel = image->at(200, 800);
            return pixel.red == 31 && pixel.green == 138 && pixel.blue == 112;
        },
        std::chrono::seconds(20));
    fs::create_directories(pyrrox::testing::screenshot_dir());
    std::ofstream(pyrrox::testing::screenshot_dir() / (name + ".png"), std::ios::binary) << shot;
    return painted;
}

struct WebviewWindow : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    fs::path folder = *platform::known_folder_path(platform::KnownFolder::LocalAppData) / "cc.mirrowind.desktop-cache" /
                      "3f2e1d0c-9b8a-4766-a554-433221100fed";
    std::string probe_program = pyrrox::testing::helper_executable("shell_probe");
    pyrrox::testing::TempDir home;

    // The machine's environment and user folders of the test's own, as the
    // real-window sessions give their programs.
    pyrrox::testing::Environment probe_environment() {
        auto env = machine.environment();
        for (const char* folder : {"data", "cache", "config", "run"}) fs::create_directories(home.path() / folder);
        fs::permissions(home.path() / "run", fs::perms::owner_all);
        env.insert(env.end(), {{"HOME", home.path().string()},
                               {"XDG_DATA_HOME", (home.path() / "data").string()},
                               {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                               {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                               {"XDG_RUNTIME_DIR", (home.path() / "run").string()}});
        return env;
    }

    void TearDown() override {
        pyrrox::testing::signal_machine_processes(machine, probe_program, SIGTERM);
        EXPECT_TRUE(pyrrox::testing::wait_until(
            [&] { return pyrrox::testing::machine_processes_running(machine, probe_program).empty(); },
            std::chrono::seconds(20)));
    }

    // The inventory once the window's helpers run (the browser and at least one more).
    json inventory_of(PipedProcess& probe, const std::string& label) {
        json answer;
        pyrrox::testing::wait_until(
            [&] {
                probe.write_line("inventory " + label);
                const std::string text = answer_to(probe, "inventory ");
                answer = json::parse(text, nullptr, false);
                if (answer.is_discarded()) answer = text;
                return answer.is_object() && answer["processIds"].size() >= 2;
            },
            std::chrono::seconds(30));
        return answer;
    }
};

TEST_F(WebviewWindow, TheInventoryNamesTheWindowsFolderAndTheProbeWithItsWebKitHelpers) {
    PipedProcess probe(probe_program, {"--data-folder=" + folder.string(), "--stdin-commands"}, probe_environment());
    ASSERT_EQ(answer_to(probe, "shell_probe: "), "ready");
    const json inventory = inventory_of(probe, "profile");
    ASSERT_TRUE(inventory.is_object()) << inventory.dump();
    EXPECT_EQ(inventory["userDataFolder"], platform::windows_path_text(folder));
    EXPECT_TRUE(fs::is_directory(folder));

    const auto ids = inventory["processIds"].get<std::vector<std::uint32_t>>();
    const std::uint32_t probe_pid = ids.front();
    EXPECT_EQ(pyrrox::testing::machine_processes_running(machine, probe_program), std::vector<int>{int(probe_pid)});
    // Every helper is WebKit's own, listed by this machine's snapshot too.
    const auto listed = snapshot_ids();
    for (std::size_t i = 1; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(listed.count(ids[i]), 1u);
        std::error_code error;
        const std::string image = fs::read_symlink("/proc/" + std::to_string(ids[i]) + "/exe", error).filename();
        EXPECT_EQ(image.rfind("WebKit", 0), 0u) << image;
    }
    // With the probe as the folder's recorded owner a live process holds it;
    // as the current process (the purging client) its own helpers do not.
    const std::uint64_t probe_born = *platform::process_creation_time(probe_pid);
    probe.write_line("owner profile " + std::to_string(probe_pid) + " " + std::to_string(probe_born));
    EXPECT_EQ(answer_to(probe, "owner "), "true");
    probe.write_line("owner profile");
    EXPECT_EQ(answer_to(probe, "owner "), "false");
    // The main window is on the default context, which keeps nothing: no folder.
    probe.write_line("inventory main");
    EXPECT_EQ(answer_to(probe, "inventory "), "error cache_clear_webview_path_unavailable");
    probe.write_line("inventory nowhere");
    EXPECT_EQ(answer_to(probe, "inventory "), "error cache_clear_webview_controller_unavailable");
    EXPECT_TRUE(keep_display_with_profile_page("WebviewWindow.inventory"));
    ::kill(static_cast<int>(probe_pid), SIGTERM);
}

TEST_F(WebviewWindow, TheRestartEndsTheProbeWithZeroAndItsSuccessorShowsItsWindow) {
    const std::vector<std::string> arguments = {"--test-automation", "--data-folder=" + folder.string(),
                                                "--stdin-commands"};
    PipedProcess probe(probe_program, arguments, probe_environment());
    ASSERT_EQ(answer_to(probe, "shell_probe: "), "ready");
    const json inventory = inventory_of(probe, "profile");
    ASSERT_TRUE(inventory.is_object()) << inventory.dump();
    const std::uint32_t old_pid = inventory["processIds"][0];

    // The successor shares the probe's output: its "ready" follows the answer.
    probe.write_line("restart");
    std::vector<std::string> lines;
    for (std::string line = probe.read_line(); !line.empty() && line != "shell_probe: ready"; line = probe.read_line()) {
        lines.push_back(line);
    }
    for (const auto& line : lines) EXPECT_EQ(line.rfind("restart error", 0), std::string::npos) << line;
    EXPECT_EQ(probe.finish(), 0);

    // The successor: started by the old probe, with its arguments less the test switch.
    json successor;
    ASSERT_TRUE(pyrrox::testing::wait_until(
        [&] {
            const json journal = machine.store("processes");
            for (const auto& record : journal["processes"]) {
                if (record.value("parent", 0u) == old_pid) successor = record;
            }
            return successor.is_object();
        },
        std::chrono::seconds(20)))
        << machine.store("processes").dump();
    EXPECT_EQ(successor["arguments"], json(std::vector<std::string>{arguments[1], arguments[2]}));
    const auto running = pyrrox::testing::machine_processes_running(machine, probe_program);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0], successor["pid"].get<int>());
    // Its window reaches the X server a moment after its "ready".
    EXPECT_TRUE(pyrrox::testing::wait_until([] { return pyrrox::testing::window_titled("probe main").has_value(); },
                                            std::chrono::seconds(10)));
    EXPECT_TRUE(keep_display_with_profile_page("WebviewWindow.restart"));
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
