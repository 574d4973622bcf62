// The window commands and the security posture in the real shell:
// `pyrrox --test-automation` on an X display, driven through WebDriver from its
// main window once local start-up is ready. An outside page (a local HTTPS
// server with a throw-away certificate) gets no command bridge; the document
// viewer holds the page's html exactly as it was sent; the posture of the
// built installation and of a copy with a damaged kernel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/desktop_bridge.h"
#include "support/build_paths.h"
#include "support/local_servers.h"
#include "support/processes.h"
#include "support/shell_probe_session.h"
#include "support/x_window.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

constexpr const char* kOutsidePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>outside page</title></head>"
    "<body style=\"background:#fff3c4;font:20px sans-serif\"><h1 id=\"outside\">An outside page</h1></body></html>";

constexpr const char* kViewerPageCondition = "window.location.href === 'pyrrox-app://localhost/document-viewer.html'";

// Registers a listener of "external-window-closed" in the current page that
// collects the payloads in window.__closedIds.
constexpr const char* kCollectClosedIds = R"JS(
var done = arguments[arguments.length - 1];
window.__closedIds = [];
window.__PYRROX_IPC__.listen('external-window-closed', function (event) { window.__closedIds.push(event.payload); })
  .then(function () { done(true); }, function (error) { done(String(error)); });
)JS";

class RealWindowCommands : public ShellProbeTest {
protected:
    // Starts `binary` and switches to its main window.
    void start_at_main(const std::string& binary, const std::vector<std::string>& switches = {}) {
        accept_insecure_certs = true;
        ASSERT_NO_FATAL_FAILURE(start_program(binary, switches));
        ASSERT_NO_FATAL_FAILURE(switch_to(kMainPageCondition));
    }
    void switch_to(const std::string& condition) {
        auto switched = session->switch_to_window_where(condition);
        ASSERT_TRUE(switched) << condition << ": " << switched.error();
        ASSERT_TRUE(wait_for("document.readyState === 'complete'")) << condition;
    }
    // Waits for the page to have painted twice since now.
    void wait_for_paint() {
        EXPECT_EQ(
            run_async("var done = arguments[arguments.length - 1];"
                      "requestAnimationFrame(function () { requestAnimationFrame(function () { done(true); }); });"),
            true);
    }
    std::size_t window_count() {
        auto handles = session->window_handles();
        EXPECT_TRUE(handles) << handles.error();
        return handles ? handles->size() : 0;
    }
};

TEST_F(RealWindowCommands, AnOutsidePageOpensWithoutTheBridgeAndItsCloseIsAnnounced) {
    // Start-up waits for the test's acknowledgement, not the page's.
    ASSERT_NO_FATAL_FAILURE(start_at_main(pyrrox_executable(), kNonceForTestDriver));
    // Before start-up is ready no secondary window opens.
    EXPECT_EQ(
        invoke("open_url_window",
               {{"id", "early"}, {"url", "https://127.0.0.1:9/"}, {"width", 400}, {"height", 300}, {"title", "early"}}),
        (json{{"ok", false}, {"error", "local_startup_not_ready"}}));
    ASSERT_NO_FATAL_FAILURE(make_startup_ready());

    const TestCertificates certificates = make_test_certificates();
    TempDir tls_dir;
    LocalHttpServer server(
        [](httplib::Server& routes) {
            routes.Get("/page", [](const httplib::Request&, httplib::Response& response) {
                response.set_content(kOutsidePage, "text/html; charset=utf-8");
            });
        },
        write_server_tls_files(certificates, tls_dir));
    const std::string page = server.url("/page");

    ASSERT_EQ(run_async(kCollectClosedIds), true);
    // The main window, and the blank page the shell gives WebDriver when the
    // session began before the main window was there.
    const std::size_t windows_before = window_count();
    EXPECT_EQ(invoke("open_url_window",
                     {{"id", "help"}, {"url", page}, {"width", 640}, {"height", 480}, {"title", "Outside page"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    ASSERT_NO_FATAL_FAILURE(switch_to("window.location.href === '" + page + "'"));
    ASSERT_TRUE(wait_for("document.getElementById('outside') !== null"));
    // Neither the bridge's object nor its message handler reaches the page.
    EXPECT_EQ(run("return [typeof window.__PYRROX_IPC__, !!(window.webkit && window.webkit.messageHandlers && "
                  "window.webkit.messageHandlers['" +
                  std::string(platform::bridge::kMessageHandler) + "'])];"),
              (json::array({"undefined", false})));
    const auto help = window_titled("Outside page");
    ASSERT_TRUE(help);
    EXPECT_EQ(help->width, 640);
    EXPECT_EQ(help->height, 480);
    wait_for_paint();
    ASSERT_NO_FATAL_FAILURE(keep_screenshot("external-window.png"));

    // A second window without an id: its label is its own, and its end is not announced.
    ASSERT_NO_FATAL_FAILURE(switch_to(kMainPageCondition));
    EXPECT_EQ(invoke("open_url_window",
                     {{"id", ""}, {"url", page}, {"width", 300}, {"height", 200}, {"title", "Nameless page"}}),
              (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(wait_until([&] { return window_count() == windows_before + 2; }, std::chrono::seconds(10)));
    const auto nameless = window_titled("Nameless page");
    ASSERT_TRUE(nameless);
    ASSERT_TRUE(close_on_display(*nameless));
    EXPECT_TRUE(wait_until([&] { return window_count() == windows_before + 1; }, std::chrono::seconds(10)));

    // The first closed by the main page's command: the main page hears its id, once.
    EXPECT_EQ(invoke("close_url_window", {{"id", "help"}}), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_TRUE(wait_for("window.__closedIds.length > 0"));
    EXPECT_TRUE(wait_until([&] { return window_count() == windows_before; }, std::chrono::seconds(10)));
    EXPECT_EQ(run("return window.__closedIds;"), (json::array({"help"})));
}

TEST_F(RealWindowCommands, TheDocumentViewerHoldsThePagesHtmlExactlyAndIsUpdatedInPlace) {
    ASSERT_NO_FATAL_FAILURE(start_at_main(pyrrox_executable()));
    ASSERT_NO_FATAL_FAILURE(make_startup_ready());
    // Text that would end a script element or a string literal if it were pasted as it is.
    const std::string html =
        "<h1>Terms</h1></script><script>window.__escaped = true;</script>"
        "\xE2\x80\xA8\xE2\x80\xA9 \"double\" 'single' \\ <!-- end";
    const json first = {{"title", "Terms \"of\" use"},
                        {"url", "https://docs.example/terms?a=1&b=</script>"},
                        {"html", html},
                        {"width", 500},
                        {"height", 400}};
    const std::size_t windows_before = window_count();
    EXPECT_EQ(invoke("open_document_window", first), (json{{"ok", true}, {"value", nullptr}}));

    ASSERT_NO_FATAL_FAILURE(switch_to(kViewerPageCondition));
    EXPECT_EQ(run("return window.__DOCUMENT_VIEWER__;"),
              (json{{"title", first["title"]}, {"url", first["url"]}, {"html", html}}));
    EXPECT_EQ(run("return typeof window.__escaped;"), "undefined");
    const auto viewer = window_titled("Terms \"of\" use");
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->width, 500);
    EXPECT_EQ(viewer->height, 400);
    wait_for_paint();
    ASSERT_NO_FATAL_FAILURE(keep_screenshot("document-viewer.png"));
    // The viewer reaches only the command that closes it.
    EXPECT_EQ(invoke("minimize_window"),
              (json{{"ok", false}, {"error", "Command minimize_window is not allowed from this window"}}));
    run("window.__updates = []; window.addEventListener('document-viewer:update', "
        "function (event) { window.__updates.push(event.detail); });");

    // A second call updates the open viewer: no second window.
    ASSERT_NO_FATAL_FAILURE(switch_to(kMainPageCondition));
    const json detail = {{"title", "Privacy"}, {"url", "https://docs.example/privacy"}, {"html", "<p>second</p>"}};
    json second = detail;
    second["width"] = 500;
    second["height"] = 400;
    EXPECT_EQ(invoke("open_document_window", second), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(window_count(), windows_before + 1);
    EXPECT_TRUE(window_titled("Privacy"));
    EXPECT_FALSE(window_titled("Terms \"of\" use"));
    ASSERT_NO_FATAL_FAILURE(switch_to(kViewerPageCondition));
    EXPECT_EQ(run("return window.__updates;"), json::array({detail}));
    EXPECT_EQ(run("return window.__DOCUMENT_VIEWER__;"), detail);

    // The viewer closes itself (its window goes before the answer could come back).
    // The call is made after this script has returned: a window that closes while
    // WebDriver's script is still in it loses the script's result.
    run("setTimeout(function () { window.__PYRROX_IPC__.invoke('close_current_window'); }, 50); return true;");
    EXPECT_TRUE(wait_until([&] { return window_count() == windows_before; }, std::chrono::seconds(10)));
    EXPECT_FALSE(window_titled("Privacy"));
}

TEST_F(RealWindowCommands, TheSecurityPostureOfTheBuiltInstallationAndOfACopyWithADamagedKernel) {
    {
        ASSERT_NO_FATAL_FAILURE(start_at_main(pyrrox_executable()));
        const json built = invoke("get_security_posture");
        ASSERT_EQ(built.value("ok", false), true) << built.dump();
        EXPECT_EQ(built["value"]["blocked"], false) << built.dump();
        EXPECT_EQ(built["value"]["findings"], json::array()) << built.dump();
        session.reset();
        driver.reset();
    }

    // A copy of the installation whose kernel lost its last byte.
    TempDir installation;
    const auto built_dir = build_dir();
    const auto executable = installation.path() / "pyrrox";
    std::error_code linked;
    std::filesystem::create_hard_link(pyrrox_executable(), executable, linked);
    if (linked) std::filesystem::copy_file(pyrrox_executable(), executable);
    std::filesystem::create_symlink(built_dir / "pyrrox-desktop-shell.so",
                                    installation.path() / "pyrrox-desktop-shell.so");
    std::filesystem::copy(built_dir / "binaries", installation.path() / "binaries",
                          std::filesystem::copy_options::recursive);
    const auto kernel = installation.path() / "binaries" / "sing-box.exe";
    std::filesystem::resize_file(kernel, std::filesystem::file_size(kernel) - 1);

    ASSERT_NO_FATAL_FAILURE(start_at_main(executable.string()));
    const json damaged = invoke("get_security_posture");
    ASSERT_EQ(damaged.value("ok", false), true) << damaged.dump();
    EXPECT_EQ(damaged["value"]["blocked"], true) << damaged.dump();
    ASSERT_EQ(damaged["value"]["findings"].size(), 1u) << damaged.dump();
    EXPECT_EQ(damaged["value"]["findings"][0]["code"], "kernel-binary-sha256-mismatch") << damaged.dump();
    EXPECT_EQ(damaged["value"]["findings"][0]["detail"].get<std::string>().rfind("path=" + kernel.string(), 0), 0u)
        << damaged.dump();
}

}  // namespace
}  // namespace pyrrox::testing
