// The GUI role in a real window: `pyrrox --test-automation` on an X display,
// driven through WebDriver. The main window is created hidden and shown once
// its page has loaded; its page reaches the command dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/build_paths.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

class AppWindow : public ShellProbeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_program(pyrrox_executable()));
        auto handles = session->window_handles();
        ASSERT_TRUE(handles) << handles.error();
        ASSERT_EQ(handles->size(), 1u);  // "main", the one window marked for creation
        auto switched = session->switch_to(handles->front());
        ASSERT_TRUE(switched) << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'"));
    }
};

TEST_F(AppWindow, MainIsShownOnceItsPageLoadedAndItsCommandsReachTheDispatcher) {
    EXPECT_EQ(run("return window.location.href;"), "pyrrox-app://localhost/index.html");
    EXPECT_EQ(run("return document.title;"), "pyrrox");
    // The page-load hook revealed it: the shell and the page both see it shown.
    EXPECT_EQ(poll("plugin:window|is_visible", true), true);
    EXPECT_TRUE(wait_for("document.visibilityState === 'visible'"));

    EXPECT_EQ(invoke("clear_cache_and_relaunch", json::object()),
              (json{{"ok", false}, {"error", "clear_cache_and_relaunch is not available in this build"}}));
    EXPECT_EQ(invoke("clear_cache_and_relaunch", {{"source", "Tray"}}),
              (json{{"ok", false},
                    {"error", "invalid args `source` for command `clear_cache_and_relaunch`: unknown variant `Tray`, "
                              "expected one of `settings`, `error`, `security`, `tray`"}}));
    // An asynchronous command answers from its task.
    EXPECT_EQ(invoke("choose_cache_clear_options", json::object()),
              (json{{"ok", false},
                    {"error", "invalid args `language` for command `choose_cache_clear_options`: command "
                              "choose_cache_clear_options missing required key language"}}));
    EXPECT_EQ(invoke("Get_settings"), (json{{"ok", false}, {"error", "Command Get_settings not found"}}));
    // The shell start engaged the startup gate: the status the page reads is
    // "preparing" (no coordinator runs in this build), with nothing acknowledged.
    const json status = invoke("get_local_startup_status", {{"viewNonce", "n"}});
    EXPECT_EQ(status.value("ok", false), true) << status.dump();
    EXPECT_EQ(status["value"].value("phase", ""), "preparing") << status.dump();
    EXPECT_EQ(status["value"].value("workerActive", false), true) << status.dump();
    EXPECT_EQ(invoke("cache_clear_uses_coordinator"), (json{{"ok", true}, {"value", true}}));

    // Kept for a person to look at: what the user sees once the window shows.
    std::string shot;
    wait_until(
        [&] {
            auto taken = session->screenshot();
            if (taken) shot = *taken;
            return static_cast<bool>(taken);
        },
        std::chrono::seconds(10));
    ASSERT_FALSE(shot.empty());
    auto display = capture_display();
    ASSERT_TRUE(display) << display.error();
    const auto folder = build_dir() / "app-screenshots";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "main-window.png", std::ios::binary) << shot;
    std::ofstream(folder / "display.png", std::ios::binary) << *display;
}

}  // namespace
}  // namespace pyrrox::testing
