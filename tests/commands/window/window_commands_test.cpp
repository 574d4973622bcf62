// The window commands through the dispatcher on the recording shell: the URL
// rules, the window lease in the operation gate, the start-up gate and the
// profile notice, external windows with their closed event, the browser
// fallback on the simulated default handler, the document viewer updated in
// place, and the external handler's refusals.
#include "commands/window/window_commands.h"

#include <gtest/gtest.h>

#include <limits>

#include "app/dispatcher/dispatcher.h"
#include "commands/window/window_lease.h"
#include "platform/sim/command_line.h"
#include "platform/sim/faults.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "support/fake_desktop_shell.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::window {
namespace {

using nlohmann::json;
using testing::FakeDesktopShell;

constexpr const char* kWindowTestPage = "pyrrox-app://localhost/index.html";

std::uint64_t open_window_leases() { return operation_gate::lock_diagnostics_operation_gate()->open_window_count; }

class WindowCommands : public ::testing::Test {
protected:
    WindowCommands() {
        local_startup::set_startup_gate_notice(local_startup::ProfileNoticeDefault{});
        shell.set_invoke_handler(app::dispatcher::invoke_handler(app));
        (void)shell.run(nullptr);
    }

    std::string call(const std::string& command, json payload = json::object(), const std::string& label = "main") {
        auto answer = shell.invoke(label, command, std::move(payload), kWindowTestPage);
        if (!answer->wait()) return "no answer";
        return (answer->ok() ? "ok: " : "failed: ") + answer->body();
    }
    std::string open_url(const std::string& id, const std::string& url, const std::string& title = "Page") {
        return call("open_url_window",
                    json{{"id", id}, {"url", url}, {"width", 640}, {"height", 480}, {"title", title}});
    }
    std::string open_document(const std::string& title, const std::string& html) {
        return call("open_document_window", json{{"title", title},
                                                 {"url", "https://docs.example/terms"},
                                                 {"html", html},
                                                 {"width", 500},
                                                 {"height", 400}});
    }
    json opens() { return machine.store("shell").value("opens", json::array()); }

    pyrrox::testing::TempMachine machine;
    FakeDesktopShell shell;
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 2, 16, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 2, 4, 0, std::chrono::milliseconds(1000)}};
    AppHandle app{shell, states, tasks, blocking};
};

TEST(WindowUrl, OnlyAbsoluteHttpsWithAHostAndNoUserInformation) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"https://example.org", "https://example.org/"},
        {"HTTPS://x", "https://x/"},
        {"https://x/p?q=a@b", "https://x/p?q=a@b"},
        {"https://x/#frag@x", "https://x/#frag@x"},
        {"https://Example.org:8443/a b", "https://example.org:8443/a%20b"},
    };
    for (const auto& [text, href] : accepted) {
        auto url = external_window_url(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(*url, href);
    }
    for (const char* text :
         {"http://example.org/", "/relative/path", "example.org", "", "https://", "https://@x", "https://a@b",
          "https://a:p@b/", "https://:p@b/", "file:///bin/sh", "javascript:alert(1)", "https:x"}) {
        auto url = external_window_url(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error(), kUrlMustBeHttps);
    }
}

TEST(WindowUrl, TheExternalHandlerTakesHttpsAndMailtoOnly) {
    EXPECT_EQ(*external_handler_url("https://example.org/help"), "https://example.org/help");
    EXPECT_EQ(*external_handler_url("mailto:help@example.org"), "mailto:help@example.org");
    for (const char* text : {"file:///bin/sh", "C:\\x.exe", "zarodeduv://x", "http://example.org/", "/bin/sh",
                             "https://", "ms-settings:network", "javascript:alert(1)"}) {
        auto url = external_handler_url(text);
        ASSERT_FALSE(url) << text;
        EXPECT_EQ(url.error(), kExternalUrlRefused);
    }
}

TEST(DocumentViewerScript, ValuesStayDataInAnyScriptContext) {
    const std::string html = "<p>a</p></script><script>alert(1)</script>\"'\\\n\xE2\x80\xA8\xE2\x80\xA9";
    const std::string script = document_viewer_script("T<", "https://d/", html);
    EXPECT_EQ(script.find("</script"), std::string::npos);
    EXPECT_EQ(script.find('<'), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_NE(
        script.find(
            R"(const html = "\u003cp>a\u003c/p>\u003c/script>\u003cscript>alert(1)\u003c/script>\"'\\\n\u2028\u2029";)"),
        std::string::npos)
        << script;
    EXPECT_EQ(script.rfind("(() => {", 0), 0u);
    EXPECT_NE(script.find("window.__DOCUMENT_VIEWER__ = { title, url, html };"), std::string::npos);
    EXPECT_NE(script.find(R"(new CustomEvent("document-viewer:update", { detail: { title, url, html } }))"),
              std::string::npos);
}

TEST_F(WindowCommands, AnExternalWindowOpensWithoutTheBridgeAndSaysWhenItCloses) {
    EXPECT_EQ(open_url("help", "https://help.example/page?q=a@b", "Help"), "ok: null");
    auto window = shell.window("external-help");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->spec.page, platform::WindowPage::https_url("https://help.example/page?q=a@b"));
    EXPECT_EQ(window->spec.title, "Help");
    EXPECT_EQ(window->spec.inner_size, (platform::LogicalSize{640, 480}));
    EXPECT_FALSE(window->spec.bridge);
    EXPECT_FALSE(window->spec.data_folder);
    EXPECT_TRUE(window->focused);
    EXPECT_EQ(open_window_leases(), 0u);

    // The same id again: the first window is asked to close before the second is built.
    EXPECT_EQ(open_url("help", "https://help.example/other"), "ok: null");
    EXPECT_EQ(shell.created().size(), 2u);
    EXPECT_EQ(shell.window("external-help")->spec.page, platform::WindowPage::https_url("https://help.example/other"));
    EXPECT_EQ(shell.emitted(),
              (std::vector<std::pair<std::string, std::string>>{{"external-window-closed", "\"help\""}}));

    // Closing the second emits once more, for that window only.
    EXPECT_EQ(call("close_url_window", json{{"id", "help"}}), "ok: null");
    EXPECT_FALSE(shell.window("external-help"));
    EXPECT_EQ(shell.emitted().size(), 2u);
    EXPECT_EQ(call("close_url_window", json{{"id", "help"}}), "ok: null");
    EXPECT_EQ(call("close_url_window", json{{"id", ""}}), "ok: null");

    // An empty id: a fresh UUID label and no event at its end.
    EXPECT_EQ(open_url("", "https://help.example/"), "ok: null");
    std::string label;
    for (const auto& name : shell.window_labels()) {
        if (name.starts_with("external-")) label = name;
    }
    ASSERT_EQ(label.size(), std::string("external-").size() + 36) << label;
    EXPECT_EQ(label[9 + 14], '4');
    shell.inject_destroyed(label);
    EXPECT_EQ(shell.emitted().size(), 2u);
    EXPECT_EQ(open_window_leases(), 0u);
}

TEST_F(WindowCommands, RefusalsLeaveNoLeaseAndOpenNothing) {
    EXPECT_EQ(open_url("a", "http://x/"), "failed: URL must be absolute HTTPS");
    EXPECT_EQ(open_url("a", "https://user@x/"), "failed: URL must be absolute HTTPS");

    operation_gate::lock_diagnostics_operation_gate()->cache_clear_active = true;
    EXPECT_EQ(open_url("a", "https://x/"), "failed: cache_clear_window_busy");
    EXPECT_EQ(open_document("T", "<p/>"), "failed: cache_clear_window_busy");
    operation_gate::lock_diagnostics_operation_gate()->cache_clear_active = false;

    operation_gate::lock_diagnostics_operation_gate()->open_window_count = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(open_url("a", "https://x/"), "failed: cache_clear_window_counter_exhausted");
    EXPECT_EQ(open_window_leases(), std::numeric_limits<std::uint64_t>::max());
    operation_gate::lock_diagnostics_operation_gate()->open_window_count = 0;

    // Each notice but a decided profile refuses, and gives the lease back.
    const std::vector<std::pair<local_startup::StartupProfileNotice, std::string>> notices = {
        {local_startup::ProfileNoticePending{}, "failed: cache_clear_startup_pending"},
        {local_startup::ProfileNoticeFailed{"cache_clear_profile_failed"}, "failed: cache_clear_profile_failed"},
    };
    for (const auto& [notice, answer] : notices) {
        local_startup::set_startup_gate_notice(notice);
        EXPECT_EQ(open_url("a", "https://x/"), answer);
        EXPECT_EQ(open_document("T", "<p/>"), answer);
        EXPECT_EQ(open_window_leases(), 0u);
    }
    local_startup::set_startup_gate_notice(local_startup::ProfileNoticeDataDirectory{"/tmp/profile-b", 1});
    EXPECT_EQ(open_url("a", "https://x/"), "ok: null");
    EXPECT_EQ(shell.window("external-a")->spec.data_folder, (platform::WebViewDataFolder{"/tmp/profile-b", 1}));

    // Bad sizes and long texts are invalid arguments.
    const std::string too_long(4097, 't');
    EXPECT_EQ(open_url("a", "https://x/", too_long),
              "failed: invalid args `title` for command `open_url_window`: text longer than 4096 bytes");
    EXPECT_EQ(open_url(too_long, "https://x/"),
              "failed: invalid args `id` for command `open_url_window`: text longer than 4096 bytes");
    for (const json& size : {json(0), json(-1), json(16385), json(-0.0)}) {
        EXPECT_EQ(call("open_url_window",
                       json{{"id", "a"}, {"url", "https://x/"}, {"width", size}, {"height", 480}, {"title", "t"}}),
                  "failed: invalid args `width` for command `open_url_window`: expected a finite size above 0 and "
                  "at most 16384")
            << size;
    }
    EXPECT_EQ(shell.created().size(), 1u);
    EXPECT_EQ(open_window_leases(), 0u);

    // Before local start-up is ready: its gate's code.
    local_startup::engage_local_startup_gate();
    EXPECT_EQ(open_url("b", "https://x/"), "failed: local_startup_not_ready");
    EXPECT_EQ(open_document("T", "<p/>"), "failed: local_startup_not_ready");
    EXPECT_EQ(open_window_leases(), 0u);
    EXPECT_TRUE(opens().empty());
}

TEST_F(WindowCommands, AWindowThatCannotBeBuiltOpensInTheBrowserOrSaysBothFailures) {
    shell.fail_window_creation("no web view here");
    EXPECT_EQ(open_url("a", "HTTPS://Help.Example/p"), "ok: null");
    ASSERT_EQ(opens().size(), 1u);
    EXPECT_EQ(opens()[0]["target"], "https://help.example/p");

    platform::sim::FaultSpec fault;
    fault.call = "ShellExecuteW";
    fault.status = 31;
    ASSERT_TRUE(platform::sim::add_fault(fault));
    EXPECT_EQ(open_url("a", "https://help.example/p"),
              "failed: webview creation failed: no web view here; system browser fallback failed: ShellExecuteW open "
              "failed code=31");
    // The viewer has no fallback: the shell's text.
    EXPECT_EQ(open_document("T", "<p/>"), "failed: no web view here");
    EXPECT_EQ(open_window_leases(), 0u);
    EXPECT_TRUE(shell.created().empty());
}

TEST_F(WindowCommands, TheDocumentViewerIsOneWindowUpdatedInPlace) {
    EXPECT_EQ(open_document("Terms", "<h1>Terms</h1>"), "ok: null");
    auto viewer = shell.window("document-viewer");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->spec.page, platform::WindowPage::app_path("document-viewer.html"));
    EXPECT_TRUE(viewer->spec.bridge);
    EXPECT_EQ(viewer->spec.inner_size, (platform::LogicalSize{500, 400}));
    EXPECT_EQ(viewer->spec.initialization_scripts, std::vector<std::string>{document_viewer_script(
                                                       "Terms", "https://docs.example/terms", "<h1>Terms</h1>")});

    ASSERT_TRUE(shell.hide("document-viewer"));
    EXPECT_EQ(open_document("Privacy", "<h1>Privacy</h1>"), "ok: null");
    EXPECT_EQ(shell.created().size(), 1u);
    viewer = shell.window("document-viewer");
    EXPECT_EQ(viewer->title, "Privacy");
    EXPECT_TRUE(viewer->visible);
    EXPECT_TRUE(viewer->focused);
    ASSERT_FALSE(shell.scripts().empty());
    EXPECT_EQ(
        shell.scripts().back(),
        (std::pair<std::string, std::string>{
            "document-viewer", document_viewer_script("Privacy", "https://docs.example/terms", "<h1>Privacy</h1>")}));
    EXPECT_EQ(open_window_leases(), 0u);

    // The viewer may close itself and nothing else.
    EXPECT_EQ(call("minimize_window", json::object(), "document-viewer"),
              "failed: Command minimize_window is not allowed from this window");
    EXPECT_EQ(call("close_current_window", json::object(), "document-viewer"), "ok: null");
    EXPECT_FALSE(shell.window("document-viewer"));
    EXPECT_EQ(call("close_document_window"), "ok: null");
}

TEST_F(WindowCommands, TheMainWindowIsMinimizedOrHiddenAndTheAppRelaunchesOrQuits) {
    EXPECT_EQ(call("minimize_window"), "failed: main window not found");
    EXPECT_EQ(call("close_window"), "failed: main window not found");
    platform::WindowSpec main;
    main.label = "main";
    main.page = platform::WindowPage::app_path("index.html");
    main.bridge = true;
    ASSERT_TRUE(shell.create_window(main));
    EXPECT_EQ(call("minimize_window"), "ok: null");
    EXPECT_TRUE(shell.window("main")->minimized);
    EXPECT_EQ(call("close_window"), "ok: null");
    ASSERT_TRUE(shell.window("main"));
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_EQ(shell.exit_code(), std::nullopt);

    EXPECT_EQ(call("quit_app"), "ok: null");
    EXPECT_EQ(shell.exit_code(), 0);

    // The loop has ended: no window can be built any more, and no browser opens instead.
    EXPECT_EQ(open_url("late", "https://x/"), "failed: receiving on a closed channel");
    EXPECT_EQ(open_document("T", "<p/>"), "failed: receiving on a closed channel");
    EXPECT_EQ(open_window_leases(), 0u);
    EXPECT_TRUE(opens().empty());
}

TEST_F(WindowCommands, RelaunchAsksTheShell) {
    EXPECT_EQ(call("relaunch_app"), "ok: null");
    EXPECT_EQ(shell.restarts(), 1);
}

TEST_F(WindowCommands, TheExternalHandlerGetsHttpsAndMailtoOnly) {
    EXPECT_EQ(call("open_external_url", json{{"url", "https://example.org/a b"}}), "ok: null");
    EXPECT_EQ(call("open_external_url", json{{"url", "mailto:help@example.org"}}), "ok: null");
    for (const char* url : {"file:///bin/sh", "C:\\x.exe", "zarodeduv://x"}) {
        EXPECT_EQ(call("open_external_url", json{{"url", url}}),
                  "failed: external URL refused: only https and mailto links open outside the app")
            << url;
    }
    ASSERT_EQ(opens().size(), 2u);
    EXPECT_EQ(opens()[0]["target"], "https://example.org/a%20b");
    EXPECT_EQ(opens()[1]["target"], "mailto:help@example.org");
}

// The handler's command puts the text into "%1" between quotes, as Windows
// then splits it: whatever the page wrote, the handler gets one argument.
TEST_F(WindowCommands, AMailtoOrHttpsTextReachesTheHandlerAsOneArgument) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mailto:\" --foo \"", "mailto:%22%20--foo%20%22"},
        {"mailto:a@example.org\\\" --x", "mailto:a@example.org%5C%22%20--x"},
        {"mailto:a b@example.org?subject=\" hi\"#\" x", "mailto:a%20b@example.org?subject=%22%20hi%22#%22%20x"},
        {"MAILTO:help@example.org?body=a\\", "mailto:help@example.org?body=a%5C"},
        {"https://example.org/?q=a\\", "https://example.org/?q=a%5C"},
    };
    for (const auto& [url, target] : cases) {
        EXPECT_EQ(call("open_external_url", json{{"url", url}}), "ok: null") << url;
    }
    ASSERT_EQ(opens().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string handed = opens()[i]["target"];
        EXPECT_EQ(handed, cases[i].second) << cases[i].first;
        EXPECT_EQ(platform::sim::split_windows_parameters("\"" + handed + "\""), std::vector<std::string>{handed});
    }
}

TEST_F(WindowCommands, TheExternalHandlerRefusesHttpsWithUserInformation) {
    for (const char* url : {"https://user:pass@example.org/", "https://user@example.org/", "https://@example.org/",
                            "https://:p@example.org/"}) {
        EXPECT_EQ(call("open_external_url", json{{"url", url}}),
                  "failed: external url with user information refused: scheme=https")
            << url;
    }
    EXPECT_TRUE(opens().empty());
    // An "@" past the authority is no user information.
    EXPECT_EQ(call("open_external_url", json{{"url", "https://example.org/?q=a@b"}}), "ok: null");
}

}  // namespace
}  // namespace pyrrox::commands::window
