// The permission table as the decision hook of the real shell: the shell probe
// set up from the application context, its windows "main" and
// "document-viewer" calling built-in commands on an X display; the main window
// keeping the application's page whatever the page navigates to, and no larger
// than the screen whatever size the page asks for.
#include <gtest/gtest.h>

#include <atomic>

#include "support/local_servers.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

class AppContextWindows : public ShellProbeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_probe({"--app-context"}));
        open_window("main");
    }
};

TEST_F(AppContextWindows, MainResizesItselfAndTheDocumentViewerMayCallNoBuiltIn) {
    ASSERT_EQ(run("return window.location.href;"), "pyrrox-app://localhost/index.html");
    const json size = {{"value", {{"type", "Logical"}, {"width", 640}, {"height", 480}}}};
    EXPECT_EQ(invoke("plugin:window|set_size", size), (json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(poll("plugin:window|inner_size", {{"width", 640}, {"height", 480}}),
              (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(run("return [window.innerWidth, window.innerHeight];"), json::array({640, 480}));

    open_window("document-viewer");
    ASSERT_EQ(run("return window.location.href;"), "pyrrox-app://localhost/document-viewer.html");
    EXPECT_EQ(invoke("plugin:window|set_size", size),
              (json{{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}));
    EXPECT_EQ(invoke("plugin:window|inner_size"),
              (json{{"ok", false}, {"error", "Command plugin:window|inner_size not allowed by ACL"}}));
    const json listened = run_async(R"JS(
var done = arguments[arguments.length - 1];
window.__PYRROX_IPC__.listen('runtime-state-updated', function () {}).then(
  function () { done('listening'); }, function (error) { done(error); });
)JS");
    EXPECT_EQ(listened, "Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(run("return [window.innerWidth, window.innerHeight];"), json::array({400, 300}));
    // The application's own commands are not the table's to refuse.
    EXPECT_EQ(invoke("echo", {{"from", "document-viewer"}}),
              (json{{"ok", true}, {"value", {{"from", "document-viewer"}}}}));
}

TEST_F(AppContextWindows, MainRefusesEveryPageButTheApplicationsOwn) {
    ASSERT_EQ(run("return window.location.href;"), "pyrrox-app://localhost/index.html");
    // A page of its own on loopback: a navigation that got through would load it.
    std::atomic<int> outside_requests{0};
    LocalHttpServer outside([&](httplib::Server& server) {
        server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
            ++outside_requests;
            response.set_content("<title>outside</title><form><input type=password></form>", "text/html");
        });
    });
    run("window.__stayed = 'the same document'; return true;");
    // (file: URLs WebKit refuses itself, before any decision: a page of another
    // scheme never loads local files.)
    const std::vector<std::string> targets = {
        outside.url("/login"),
        "https://127.0.0.1:" + std::to_string(outside.port()) + "/login",
        "data:text/html,outside",
        "about:blank",
    };
    json refused = json::array();
    for (const auto& target : targets) {
        run("window.location.href = arguments[0]; return true;", json::array({target}));
        refused.push_back({{"label", "main"}, {"url", target}});
        EXPECT_EQ(poll("refused", refused), refused) << target;
        EXPECT_EQ(run("return [window.location.href, window.__stayed];"),
                  json::array({"pyrrox-app://localhost/index.html", "the same document"}))
            << target;
    }
    // A link the user clicks is a navigation like any other.
    run("var a = document.createElement('a'); a.href = arguments[0]; document.body.appendChild(a); a.click();"
        "return true;",
        json::array({outside.url("/clicked")}));
    refused.push_back({{"label", "main"}, {"url", outside.url("/clicked")}});
    EXPECT_EQ(poll("refused", refused), refused);
    EXPECT_EQ(run("return window.__stayed;"), "the same document");
    EXPECT_EQ(outside_requests.load(), 0);
    // The bridge still answers the application's page.
    EXPECT_EQ(invoke("plugin:window|title")["ok"], true);
    keep_screenshot("main-after-refused-navigations.png");
}

TEST_F(AppContextWindows, MainIsNeverMadeLargerThanTheScreen) {
    const json monitor = invoke("plugin:window|current_monitor");
    ASSERT_EQ(monitor["ok"], true) << monitor.dump();
    const json screen = monitor["value"]["workArea"]["size"];
    ASSERT_TRUE(screen["width"].get<int>() > 0 && screen["height"].get<int>() > 0) << screen.dump();
    auto logical = [](double width, double height) {
        return json{{"value", {{"type", "Logical"}, {"width", width}, {"height", height}}}};
    };
    // Over the screen first: a shell that does not hold sizes stops here,
    // before a size its web process could not allocate.
    for (const auto& [width, height] : {std::pair{4000.0, 3000.0}, {1e9, 1e9}, {2147483648.0, 2147483648.0}}) {
        ASSERT_EQ(invoke("plugin:window|set_size", logical(width, height)), (json{{"ok", true}, {"value", nullptr}}));
        ASSERT_EQ(poll("plugin:window|inner_size", screen), screen) << width;
    }
    EXPECT_EQ(run("return [window.innerWidth, window.innerHeight];"), json::array({screen["width"], screen["height"]}));
    // A least size beyond the screen holds the window at the screen, not above it.
    EXPECT_EQ(invoke("plugin:window|set_size", logical(640, 480))["ok"], true);
    ASSERT_EQ(poll("plugin:window|inner_size", {{"width", 640}, {"height", 480}}), (json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(invoke("plugin:window|set_size_constraints", {{"value", {{"minWidth", 1e9}, {"minHeight", 1e9}}}})["ok"],
              true);
    EXPECT_EQ(poll("plugin:window|inner_size", screen), screen);
    EXPECT_EQ(invoke("plugin:window|set_min_size", logical(1e9, 2147483648.0))["ok"], true);
    EXPECT_EQ(poll("plugin:window|inner_size", screen), screen);
    EXPECT_EQ(run("return document.readyState;"), "complete");
    EXPECT_TRUE(wait_for("window.innerWidth === " + screen["width"].dump()));
    // Two frames painted at the new size before the picture is taken.
    run_async("var done = arguments[0]; requestAnimationFrame(function () { requestAnimationFrame(done); });");
    keep_screenshot("main-at-the-screens-size.png");
}

}  // namespace
}  // namespace pyrrox::testing
