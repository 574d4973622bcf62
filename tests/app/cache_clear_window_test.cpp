// The cache clear from the settings page in the real window: `pyrrox
// --test-automation` on an X display, driven through WebDriver. The button
// asks the native question (a task dialog transient for the main window,
// answered from the keyboard with xdotool); Escape starts nothing, Return
// takes the default, Keep, and the clear runs to the client's restart, which
// the test watches from outside: no WebDriver session follows a restarted
// client, but the machine's process journal names the old client as the new
// one's parent and the store shows the operation's last phase.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/cache_clear/store/state_file.h"
#include "support/build_paths.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

constexpr const char* kXdotoolTool = "/usr/bin/xdotool";
constexpr const char* kEnglishTitle = "Clear cache and restart";
constexpr const char* kChineseTitle = "清理缓存并重启";

std::optional<std::string> shown_dialog() {
    for (const char* title : {kEnglishTitle, kChineseTitle}) {
        const auto window = window_titled(title);
        if (window && window->mapped) return window->id;
    }
    return std::nullopt;
}

std::string owner_of(const std::string& id) {
    const auto found = run_process(helper_executable("x_window_tool"), {"transient", id}, {});
    std::istringstream fields(found.out);
    std::string owner;
    fields >> owner;
    return owner;
}

class CacheClearWindow : public ShellProbeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kXdotoolTool)) << "xdotool is missing: install Debian's package xdotool";
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable()));
        auto switched = session->switch_to_window_where(kMainPageCondition);
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
        ASSERT_NO_FATAL_FAILURE(make_startup_ready());
        const auto found = visible_main_windows();
        ASSERT_EQ(found.size(), 1u) << "the main window is not on the display alone";
        main_id = found[0];
        // The settings page, as the router takes a link.
        ASSERT_EQ(run("history.pushState(null, '', '/setting'); dispatchEvent(new PopStateEvent('popstate')); return true;"),
                  true);
        ASSERT_TRUE(wait_for("document.querySelector('[data-action=clear-cache]') !== null"));
    }

    // Presses the settings page's button, waits for the question on the
    // display, checks its owner, keeps a picture and answers it with `key`.
    void answer_question(const std::string& key, const std::string& screenshot) {
        ASSERT_EQ(run("document.querySelector('[data-action=clear-cache]').click(); return true;"), true);
        std::optional<std::string> dialog;
        ASSERT_TRUE(wait_until([&] { return (dialog = shown_dialog()).has_value(); }, std::chrono::seconds(20)))
            << "the question did not open";
        EXPECT_EQ(owner_of(*dialog), main_id);
        // The whole display: the question is a native window beside the page.
        auto display = capture_display();
        ASSERT_TRUE(display) << display.error();
        const auto folder = build_dir() / "app-screenshots";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / screenshot, std::ios::binary) << *display;
        const auto focused = run_process(kXdotoolTool, {"windowfocus", *dialog}, {});
        EXPECT_EQ(focused.exit_code, 0) << focused.err;
        ASSERT_TRUE(wait_until(
            [&] {
                (void)run_process(kXdotoolTool, {"key", "--clearmodifiers", key}, {});
                return !shown_dialog().has_value();
            },
            std::chrono::seconds(20)))
            << "the question did not take " << key;
    }

    std::string main_id;
};

TEST_F(CacheClearWindow, EscapeStartsNothingAndReturnKeepsTheRulesAndRestartsTheClient) {
    ASSERT_NO_FATAL_FAILURE(answer_question("Escape", "cache-clear-question.png"));
    EXPECT_TRUE(wait_for("document.querySelector('[data-scene=cache-clear]') === null"));
    EXPECT_EQ(invoke("get_cache_clear_status"), (json{{"ok", true}, {"value", nullptr}}));
    const auto clients = machine_processes_running(machine, pyrrox_executable());
    ASSERT_EQ(clients.size(), 1u);
    const int old_pid = clients[0];

    ASSERT_NO_FATAL_FAILURE(answer_question("Return", "cache-clear-question-again.png"));
    json successor;
    ASSERT_TRUE(wait_until(
        [&] {
            const json journal = machine.store("processes");
            for (const auto& record : journal.value("processes", json::array())) {
                if (record.value("parent", 0) == old_pid) successor = record;
            }
            return successor.is_object();
        },
        std::chrono::seconds(60)))
        << "old client " << old_pid << ": " << machine.store("processes").dump();
    // The successor runs without the test switches; nothing of it may outlive the test.
    const int new_pid = successor["pid"].get<int>();
    EXPECT_TRUE(wait_until([&] {
        const auto running = machine_processes_running(machine, pyrrox_executable());
        return running == std::vector<int>{new_pid};
    })) << "the old client did not end";
    ::kill(new_pid, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return machine_processes_running(machine, pyrrox_executable()).empty(); }));

    const auto read = cache_clear::read_cache_clear_state(*cache_clear::resolve_cache_clear_environment());
    ASSERT_TRUE(read) << read.error();
    const auto& op = *read->store.operation;
    EXPECT_EQ(op.source, cache_clear::CacheClearSource::Settings);
    EXPECT_FALSE(op.clear_program_routing);
    EXPECT_TRUE(op.restart_requested_at);
    EXPECT_EQ(read->store.active_profile, std::optional<std::string>(op.id));
    EXPECT_FALSE(op.error_code);

    const json dialogs = machine.store("dialogs")["taskDialogs"];
    ASSERT_EQ(dialogs.size(), 2u) << dialogs.dump();
    EXPECT_EQ(dialogs[0]["answer"], 2);
    EXPECT_EQ(dialogs[1]["answer"], 100);
    EXPECT_EQ(dialogs[1]["ownerPresent"], true);
}

}  // namespace
}  // namespace pyrrox::testing
