// The permission table installed as the desktop shell's decision hook, on the
// recording shell: what a page may call depends on the window it runs in and
// the origin of its page, both as the shell knows them.
#include "services/gui/app_context/builtin_decision.h"

#include <gtest/gtest.h>

#include "services/gui/app_context/app_context.h"
#include "support/fake_desktop_shell.h"

namespace pyrrox::app_context {
namespace {

using nlohmann::json;
using testing::FakeDesktopShell;

constexpr const char* kOwnPage = "pyrrox-app://localhost/index.html";
const json kSetSizeTo640x480 = {{"value", {{"type", "Logical"}, {"width", 640}, {"height", 480}}}};

class BuiltinDecisionHook : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* label : {"main", "document-viewer"}) {
            platform::WindowSpec spec;
            spec.label = label;
            spec.inner_size = {800, 600};
            spec.bridge = true;
            ASSERT_TRUE(shell.create_window(spec));
        }
        shell.set_builtin_decision(builtin_decision_hook(generate_app_context(nullptr).permissions.table));
    }

    // The page's answer: the JSON text, or "refused: " and the failure text.
    std::string call(const std::string& label, const std::string& command, json payload = json::object(),
                     const std::string& page = kOwnPage) {
        auto answer = shell.invoke(label, command, std::move(payload), page);
        if (!answer->wait()) return "no answer";
        return answer->ok() ? answer->body() : "refused: " + answer->body();
    }

    FakeDesktopShell shell;
};

TEST_F(BuiltinDecisionHook, AnAllowedSetterReachesTheCallingWindowAndARefusedCallNothing) {
    EXPECT_EQ(call("document-viewer", "plugin:window|set_size", kSetSizeTo640x480),
              "refused: Command plugin:window|set_size not allowed by ACL");
    EXPECT_EQ(call("main", "plugin:window|minimize"), "refused: Command plugin:window|minimize not allowed by ACL");
    EXPECT_EQ(call("main", "plugin:window|set_size", kSetSizeTo640x480, "https://pyrrox.example/index.html"),
              "refused: Command plugin:window|set_size not allowed by ACL");
    EXPECT_EQ(call("main", "plugin:Window|set_size", kSetSizeTo640x480), "refused: Command plugin:Window|set_size not found");
    const std::vector<std::string> created = {"create main", "create document-viewer"};
    EXPECT_EQ(shell.operations(), created);

    EXPECT_EQ(call("main", "plugin:window|set_size", kSetSizeTo640x480), "null");
    EXPECT_EQ(shell.operations(),
              (std::vector<std::string>{"create main", "create document-viewer", "set_size main logical 640x480"}));
    EXPECT_EQ(shell.window("main")->inner_size, (platform::PhysicalSize{640, 480}));
    EXPECT_EQ(shell.window("document-viewer")->inner_size, (platform::PhysicalSize{800, 600}));
}

TEST_F(BuiltinDecisionHook, TheOriginIsTheShellsViewOfThePage) {
    // The page address as the web view reports it: only the application scheme with a host is own.
    const std::pair<std::string, bool> pages[] = {
        {"pyrrox-app://localhost/index.html", true},
        {"pyrrox-app://localhost/nodes?x=1#y", true},
        {"PYRROX-APP://LOCALHOST/", true},
        {"pyrrox-app:index.html", false},  // no host: an opaque origin
        {"pyrrox-apps://localhost/index.html", false},
        {"https://localhost/index.html", false},
        {"http://127.0.0.1:1420/", false},  // the development server
        {"about:blank", false},
        {"data:text/html,<p>pyrrox-app://localhost/</p>", false},
        {"blob:pyrrox-app://localhost/0b8e", false},
        {"", false},
    };
    for (const auto& [page, own] : pages) {
        EXPECT_EQ(call("main", "plugin:window|title", json::object(), page),
                  own ? "\"\"" : "refused: Command plugin:window|title not allowed by ACL")
            << page;
    }
}

TEST_F(BuiltinDecisionHook, EventsReachMainAtItsOwnOriginOnly) {
    EXPECT_EQ(call("document-viewer", "plugin:event|listen", {{"event", "runtime-state-updated"}}),
              "refused: Command plugin:event|listen not allowed by ACL");
    EXPECT_EQ(call("main", "plugin:event|listen", {{"event", "runtime-state-updated"}}, "https://pyrrox.example/"),
              "refused: Command plugin:event|listen not allowed by ACL");
    const std::string id = call("main", "plugin:event|listen", {{"event", "runtime-state-updated"}});
    ASSERT_FALSE(id.starts_with("refused")) << id;

    ASSERT_TRUE(shell.emit("runtime-state-updated", "{\"phase\":\"idle\"}"));
    const auto delivered = shell.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].label, "main");
    EXPECT_EQ(std::to_string(delivered[0].listener_id), id);
}

}  // namespace
}  // namespace pyrrox::app_context
