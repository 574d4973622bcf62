// The wait window's logic on the recording shell with a fake clock: when it
// shows, what it shows, its buttons and its two ways of closing. Each test
// runs in its own process: the startup status starts fresh.
#include "app/startup/wait_window.h"

#include <gtest/gtest.h>

#include "app/startup/startup_gate.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/local_startup/startup_report.h"
#include "support/fake_desktop_shell.h"
#include "support/fake_time.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::app::startup {
namespace {

using namespace std::chrono_literals;
using testing::FakeDesktopShell;

struct WaitWindowFixture {
    testing::StartupReportMachine quiet_machine;
    FakeDesktopShell shell;
    testing::FakeTime time;
    int closes = 0;
    std::shared_ptr<WaitWindowState> state = std::make_shared<WaitWindowState>([this] { ++closes; });

    WaitWindowFixture() {
        local_startup::engage_local_startup_gate();
        (void)local_startup::reset_local_startup_status();
        (void)shell.run({});
    }
    // A window still open keeps itself until its view is gone: it goes as at
    // start-up's ready (the close, then the view's release, each a post).
    ~WaitWindowFixture() {
        close_wait_window_for_ready(*state);
        shell.run_posted();
        shell.run_posted();
    }
    // Opens it as the set-up step does: the delayed show asked for first.
    void open_delayed() {
        state->delayed_show = true;
        ASSERT_TRUE(open_wait_window(state, shell, time));
    }
    // Time passes on the main loop: posts run, the view ticks.
    void pass(std::chrono::milliseconds by) {
        shell.run_posted();
        time.advance(by);
        shell.tick_status_window();
        shell.run_posted();
    }
    bool visible() { return shell.status_window() && shell.status_window()->visible; }
};

TEST(WaitWindow, ShowsAfterFourSecondsOnlyWhenStartUpIsNotReadyByThen) {
    {
        WaitWindowFixture f;
        f.open_delayed();
        const auto made = f.shell.status_window();
        ASSERT_TRUE(made);
        EXPECT_EQ(made->spec.title, "Pyrrox");
        EXPECT_EQ(made->spec.size, (platform::LogicalSize{760, 440}));
        EXPECT_EQ(made->spec.minimum_size, (platform::LogicalSize{540, 260}));
        EXPECT_EQ(made->spec.button_size, (platform::LogicalSize{152, 32}));
        EXPECT_EQ(made->spec.buttons,
                  (std::vector<std::string>{"恢复并重试 / Retry", "导出 / Export", "复制详情 / Copy"}));
        // The first text is there at once: the first header, a blank line, the status.
        EXPECT_TRUE(made->text.starts_with("正在准备客户端，请稍候… / Preparing Pyrrox…\r\n\r\n{\r\n")) << made->text;
        EXPECT_FALSE(made->visible);
        f.pass(3999ms);
        EXPECT_FALSE(f.visible());
        f.pass(1ms);
        EXPECT_TRUE(f.visible());
        EXPECT_EQ(f.closes, 0);
    }
    {
        // Ready within the four seconds: closed by the coordinator, never shown,
        // and the application goes on.
        WaitWindowFixture f;
        f.open_delayed();
        f.pass(3900ms);
        close_wait_window_for_ready(*f.state);
        f.pass(0ms);
        f.pass(5s);
        EXPECT_EQ(f.shell.status_window()->shows, 0);
        EXPECT_TRUE(f.shell.status_window()->destroyed);
        EXPECT_EQ(f.closes, 0);
        EXPECT_EQ(f.state->current_window(), nullptr);
    }
}

TEST(WaitWindow, AFailureBeforeAnyMainWindowShowsItAtOnceWithTheOfflineText) {
    {
        WaitWindowFixture f;
        f.open_delayed();
        // The coordinator, as it reacts to a failed continuation without a main window.
        ASSERT_TRUE(set_wait_window_text(*f.state, kOfflineRecoveryWaitText));
        show_wait_window_now(*f.state);
        f.pass(0ms);
        EXPECT_TRUE(f.visible());
        EXPECT_TRUE(f.shell.status_window()->text.starts_with(std::string(kOfflineRecoveryWaitText) + "\r\n\r\n"));
        // Retry is enabled once the run has ended and may retry.
        EXPECT_FALSE(f.shell.status_window()->enabled[0]);
        local_startup::finish_startup_network_phase(false);
        local_startup::publish_startup_worker_result(false);
        f.pass(250ms);
        EXPECT_TRUE(f.shell.status_window()->enabled[0]);
    }
    {
        // Made after the coordinator asked for it, it shows at once as well.
        WaitWindowFixture late;
        late.state->show_now = true;
        late.open_delayed();
        EXPECT_TRUE(late.visible());
    }
}

TEST(WaitWindow, OnceTheMainWindowTookOverItNeverShows) {
    {
        WaitWindowFixture f;
        f.open_delayed();
        f.pass(2s);
        suppress_wait_window(*f.state);
        f.pass(10s);
        EXPECT_FALSE(f.visible());
    }
    {
        // Shown already, it is hidden.
        WaitWindowFixture shown;
        shown.open_delayed();
        shown.pass(4s);
        ASSERT_TRUE(shown.visible());
        suppress_wait_window(*shown.state);
        shown.pass(0ms);
        EXPECT_FALSE(shown.visible());
    }
    {
        // Suppressed before it was made: not even the delayed show starts.
        WaitWindowFixture early;
        early.state->suppressed = true;
        early.open_delayed();
        early.pass(10s);
        EXPECT_EQ(early.shell.status_window()->shows, 0);
    }
}

TEST(WaitWindow, TheCloseBoxBeforeReadyEndsTheApplicationOnce) {
    WaitWindowFixture f;
    f.state->action = [](WaitWindowAction) {};
    f.open_delayed();
    f.pass(4s);
    f.shell.close_status_window();
    EXPECT_EQ(f.closes, 1);
    EXPECT_TRUE(f.state->closed);
    EXPECT_TRUE(f.shell.status_window()->destroyed);
    EXPECT_FALSE(f.state->action);
    f.shell.close_status_window();
    f.pass(0ms);
    EXPECT_EQ(f.closes, 1);
    // A text set later only changes the state.
    ASSERT_TRUE(set_wait_window_text(*f.state, "later"));
    f.pass(0ms);
    EXPECT_EQ(**f.state->header.lock(), "later");
}

TEST(WaitWindow, RetryExportAndCopy) {
    WaitWindowFixture f;
    auto retry = std::make_shared<local_startup::StartupRetryChannel>();
    ASSERT_TRUE(local_startup::set_local_startup_retry_sender(retry));
    std::vector<WaitWindowAction> asked;
    f.state->action = [&](WaitWindowAction action) {
        asked.push_back(action);
        if (action == WaitWindowAction::retry) (void)local_startup::request_local_startup_retry();
    };
    f.open_delayed();
    // Retry is disabled while the run goes on: a click does nothing.
    f.shell.click_status_button(0);
    EXPECT_TRUE(asked.empty());
    local_startup::finish_startup_network_phase(false);
    local_startup::publish_startup_worker_result(true);
    f.pass(250ms);
    f.shell.click_status_button(0);
    f.shell.click_status_button(1);
    EXPECT_EQ(asked, (std::vector<WaitWindowAction>{WaitWindowAction::retry, WaitWindowAction::export_report}));
    EXPECT_EQ(local_startup::snapshot_local_startup_status().phase, "preparing");

    // Copy: exactly the text shown, CR LF line ends included.
    f.pass(250ms);
    f.shell.click_status_button(2);
    const auto shown = f.shell.status_window()->text;
    EXPECT_EQ(f.shell.clipboard(), shown);
    EXPECT_EQ(shown, local_startup::startup_report_text(kWaitWindowFirstHeader,
                                                        local_startup::snapshot_local_startup_status()));
    EXPECT_NE(shown.find("\r\n  \"phase\": \"preparing\",\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\n\n"), std::string::npos);

    // The refresh sets the text only when it changed.
    const int sets = f.shell.status_window()->text_sets;
    f.pass(250ms);
    f.pass(250ms);
    EXPECT_EQ(f.shell.status_window()->text_sets, sets);
    // Ready: the buttons do nothing any more.
    close_wait_window_for_ready(*f.state);
    f.shell.click_status_button(1);
    EXPECT_EQ(asked.size(), 2u);
}

TEST(WaitWindow, AWindowThatCannotBeMadeIsRecordedAndStartUpGoesOn) {
    {
        WaitWindowFixture f;
        f.state->action = [](WaitWindowAction) {};
        f.shell.fail_status_window("create_status_label_failed");
        f.state->delayed_show = true;
        EXPECT_FALSE(open_wait_window(f.state, f.shell, f.time));
        EXPECT_TRUE(f.state->closed);
        EXPECT_FALSE(f.state->action);
        const auto events = local_startup::snapshot_local_startup_status().events;
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().stage, "native_surface");
        EXPECT_EQ(events.back().code, "create_status_label_failed");
        EXPECT_EQ(events.back().elapsed_ms, 0u);
    }
    {
        // Closed already: nothing is made.
        WaitWindowFixture closed;
        closed.state->closed = true;
        EXPECT_TRUE(open_wait_window(closed.state, closed.shell, closed.time));
        EXPECT_FALSE(closed.shell.status_window());
    }
}

TEST(WaitWindow, ABrokenTextLockKeepsTheText) {
    WaitWindowFixture f;
    try {
        auto held = f.state->header.lock();
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    const auto set = set_wait_window_text(*f.state, "new");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "cache_clear_wait_window_lock_failed");
}

}  // namespace
}  // namespace pyrrox::app::startup
