// The program-routing page's native windows in the real shell: `pyrrox
// --test-automation` on an X display, driven through WebDriver from its main
// window once local start-up is ready. Each window opens transient for the
// main window and is answered from the keyboard (xdotool): Return in the
// warning box answers its default, No; Escape in the file chooser cancels.
#include <gtest/gtest.h>

#include <sstream>

#include "support/build_paths.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

constexpr const char* kXdotool = "/usr/bin/xdotool";

// Starts a command from the page without waiting: its answer lands in window.__answer.
constexpr const char* kInvokeLater = R"JS(
window.__answer = undefined;
window.__PYRROX_IPC__.invoke(arguments[0], arguments[1]).then(
  function (value) { window.__answer = {ok: true, value: value}; },
  function (error) { window.__answer = {ok: false, error: String(error)}; });
return true;
)JS";

// The id of the top-level window with that exact title, while it shows.
std::optional<std::string> shown_window_titled(const std::string& title) {
    const auto window = window_titled(title);
    if (!window || !window->mapped) return std::nullopt;
    return window->id;
}

std::string transient_for(const std::string& id) {
    const auto found = run_process(helper_executable("x_window_tool"), {"transient", id}, {});
    std::istringstream fields(found.out);
    std::string owner;
    fields >> owner;
    return owner;
}

class RealProgramDialogs : public ShellProbeTest {
protected:
    void SetUp() override {
        ShellProbeTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(kXdotool)) << "xdotool is missing: install Debian's package xdotool";
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable()));
        auto switched = session->switch_to_window_where(kMainPageCondition);
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
        ASSERT_NO_FATAL_FAILURE(make_startup_ready());
        // The main window is the one "pyrrox" that shows (WebDriver's blank view before it has the same title).
        main_ids = visible_main_windows();
        ASSERT_EQ(main_ids.size(), 1u) << "the main window is not on the display alone";
        main_id = main_ids[0];
    }

    // Opens the dialog through `command`, checks its owner, keeps a picture and
    // presses `key` in it; the page's answer.
    json answer_with_key(const std::string& command, const json& args, const std::string& title,
                         const std::string& key, const std::string& screenshot) {
        EXPECT_EQ(run(kInvokeLater, json::array({command, args})), true);
        std::optional<std::string> dialog;
        EXPECT_TRUE(wait_until([&] { return (dialog = shown_window_titled(title)).has_value(); }, std::chrono::seconds(20)))
            << title << " did not open";
        if (!dialog) return nullptr;
        EXPECT_EQ(transient_for(*dialog), main_id) << title;
        keep_screenshot(screenshot);
        const auto focused = run_process(kXdotool, {"windowfocus", *dialog}, {});
        EXPECT_EQ(focused.exit_code, 0) << focused.err;
        // The window takes the keyboard once it is focused; press until it answers.
        EXPECT_TRUE(wait_until(
            [&] {
                (void)run_process(kXdotool, {"key", "--clearmodifiers", key}, {});
                return run("return window.__answer !== undefined;") == true;
            },
            std::chrono::seconds(20)))
            << title << " did not answer " << key;
        EXPECT_TRUE(wait_until([&] { return !shown_window_titled(title).has_value(); }, std::chrono::seconds(10)));
        return run("return window.__answer;");
    }

    std::string main_id;
    std::vector<std::string> main_ids;
};

TEST_F(RealProgramDialogs, ReturnInTheWarningBoxAnswersNoAndEscapeCancelsTheFileChooser) {
    EXPECT_EQ(answer_with_key("confirm_program_routing", {{"title", "Confirm routing"}, {"message", "Route it?"}},
                              "Confirm routing", "Return", "program-routing-confirm.png"),
              (json{{"ok", true}, {"value", false}}));
    EXPECT_EQ(answer_with_key("choose_program_path", {{"directory", false}, {"title", "Pick a program"}},
                              "Pick a program", "Escape", "program-routing-file-chooser.png"),
              (json{{"ok", true}, {"value", nullptr}}));

    const json dialogs = machine.store("dialogs");
    ASSERT_EQ(dialogs["messageBoxes"].size(), 1u) << dialogs.dump();
    EXPECT_EQ(dialogs["messageBoxes"][0]["answer"], 7);
    EXPECT_EQ(dialogs["messageBoxes"][0]["style"], 0x134);
    EXPECT_EQ(dialogs["messageBoxes"][0]["ownerPresent"], true);
    ASSERT_EQ(dialogs["fileDialogs"].size(), 1u) << dialogs.dump();
    EXPECT_EQ(dialogs["fileDialogs"][0]["answer"], "cancel");
    EXPECT_EQ(dialogs["fileDialogs"][0]["ownerPresent"], true);
}

}  // namespace
}  // namespace pyrrox::testing
