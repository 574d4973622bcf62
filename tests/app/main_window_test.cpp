// The main window's preparation on the recording shell: its sizes fitted to
// the monitor it is on (or the primary one) and a close box that hides it.
#include "app/main_window.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "support/fake_desktop_shell.h"

namespace pyrrox::app {
namespace {

using testing::FakeDesktopShell;

// The monitor is 40 higher than its work area, so a fit that read the wrong size shows up: at 1920
// x 1080 the maximum height would come to 1072 instead of 1032.
platform::Monitor monitor_with_work_area(std::int64_t width, std::int64_t height, double scale) {
    platform::Monitor monitor;
    monitor.name = "fit";
    monitor.scale_factor = scale;
    monitor.size = {width, height + 40};
    monitor.work_area_size = {width, height};
    return monitor;
}

// 800 x 600 matches none of the sizes the fit gives in these tests, so a window left alone can be
// told from a fitted one.
platform::WindowSpec plain_main_window() {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.inner_size = {800, 600};
    spec.bridge = true;
    return spec;
}

// Keeps the recorded order and drops the rest, such as the window's creation, so a comparison
// checks the sequence as well as the sizes.
std::vector<std::string> main_window_fit_operations(FakeDesktopShell& shell) {
    auto all = shell.operations();
    std::vector<std::string> kept;
    std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [](const std::string& op) {
        return op.starts_with("set_min_size") || op.starts_with("set_max_size") || op.starts_with("set_size") ||
               op.starts_with("center");
    });
    return kept;
}

struct MainWindowFitCase {
    std::int64_t width, height;
    double scale;
    std::vector<std::string> operations;
};

TEST(PrepareMainWindow, FitsMinimumMaximumAndSizeToTheWorkAreaThenCentres) {
    // The expected sizes keep the proportion 1152 to 756, with a minimum of 0.8 and a maximum of
    // 1.6 times that. On 1920 x 1080 the height limits the maximum: 1080 - 48 = 1032, and 1032 *
    // 1152 / 756 gives 1573. On 1024 x 600 only 552 is left, which gives 841, less than the
    // minimum of 922.
    const std::vector<MainWindowFitCase> cases = {
        {1920, 1080, 1,
         {"set_min_size main logical 922x605", "set_max_size main logical 1573x1032", "set_size main logical 1152x756",
          "center main"}},
        {2560, 1440, 1,
         {"set_min_size main logical 922x605", "set_max_size main logical 1843x1210", "set_size main logical 1152x756",
          "center main"}},
        // Too small for even the minimum: all three are the fitting size.
        {1024, 600, 1,
         {"set_min_size main logical 841x552", "set_max_size main logical 841x552", "set_size main logical 841x552",
          "center main"}},
        // Scale 2 on 3840 x 2160 is 1920 x 1080 logical pixels.
        {3840, 2160, 2,
         {"set_min_size main logical 922x605", "set_max_size main logical 1573x1032", "set_size main logical 1152x756",
          "center main"}},
        // A scale below 0.1 counts as 0.1; a work area under the margin leaves one pixel.
        {10, 10, 0.01,
         {"set_min_size main logical 52x34", "set_max_size main logical 52x34", "set_size main logical 52x34",
          "center main"}},
        {0, 0, 1,
         {"set_min_size main logical 1x1", "set_max_size main logical 1x1", "set_size main logical 1x1",
          "center main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.scale));
        // A new shell for each case, since the operations list would otherwise still hold the
        // earlier cases' entries.
        FakeDesktopShell shell;
        shell.set_monitors({monitor_with_work_area(c.width, c.height, c.scale)}, 0);
        ASSERT_TRUE(shell.create_window(plain_main_window()));
        prepare_main_window(shell);
        EXPECT_EQ(main_window_fit_operations(shell), c.operations);
    }
}

TEST(PrepareMainWindow, UsesTheWindowsOwnMonitorBeforeThePrimary) {
    FakeDesktopShell shell;
    // The two monitors give different minimums, 841x552 on the primary and 922x605 on the other,
    // so the result shows which one was used.
    shell.set_monitors({monitor_with_work_area(1024, 600, 1), monitor_with_work_area(2560, 1440, 1)}, 0);
    ASSERT_TRUE(shell.create_window(plain_main_window()));
    shell.place_window("main", 1);
    prepare_main_window(shell);
    EXPECT_EQ(main_window_fit_operations(shell),
              (std::vector<std::string>{"set_min_size main logical 922x605", "set_max_size main logical 1843x1210",
                                        "set_size main logical 1152x756", "center main"}));
    // Off every monitor: the primary one decides.
    FakeDesktopShell off_screen;
    off_screen.set_monitors({monitor_with_work_area(1024, 600, 1), monitor_with_work_area(2560, 1440, 1)}, 0);
    ASSERT_TRUE(off_screen.create_window(plain_main_window()));
    off_screen.place_window("main", std::nullopt);
    prepare_main_window(off_screen);
    // The first operation is enough here: 841x552 can only come from the 1024 x 600 monitor.
    EXPECT_EQ(main_window_fit_operations(off_screen).front(), "set_min_size main logical 841x552");
}

TEST(PrepareMainWindow, WithoutAMonitorTheSizesStayButTheCloseBoxStillHides) {
    FakeDesktopShell shell;
    shell.set_monitors({}, std::nullopt);
    ASSERT_TRUE(shell.create_window(plain_main_window()));
    prepare_main_window(shell);
    EXPECT_TRUE(main_window_fit_operations(shell).empty());
    EXPECT_EQ(shell.window("main")->inner_size, (platform::PhysicalSize{800, 600}));

    // The request is answered with true, yet the window must still exist afterwards and only be
    // invisible.
    EXPECT_TRUE(shell.inject_close_request("main"));
    ASSERT_TRUE(shell.window("main"));
    EXPECT_FALSE(shell.window("main")->visible);
}

TEST(PrepareMainWindow, AMainWindowMadeAnewIsHiddenByItsOwnListenerOnly) {
    FakeDesktopShell shell;
    ASSERT_TRUE(shell.create_window(plain_main_window()));
    prepare_main_window(shell);
    // The second window has the same label as the first. If the first one's listener outlived it,
    // one close request would record "hide main" twice, so the count below has to be exactly 1.
    ASSERT_TRUE(shell.destroy("main"));
    ASSERT_TRUE(shell.create_window(plain_main_window()));
    prepare_main_window(shell);
    EXPECT_TRUE(shell.inject_close_request("main"));
    const auto ops = shell.operations();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "hide main"), 1);
    // Without a main window nothing happens, and no listener is left behind.
    FakeDesktopShell empty;
    prepare_main_window(empty);
    EXPECT_TRUE(empty.operations().empty());
}

}  // namespace
}  // namespace pyrrox::app
