// The permission table as the decision hook of the real shell: the shell probe
// set up from the application context, its windows "main" and
// "document-viewer" calling built-in commands on an X display.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace pyrrox::testing
