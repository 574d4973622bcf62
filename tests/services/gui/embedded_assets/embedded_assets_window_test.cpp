// The packed front end in the real shell: the shell probe with --app-context
// serves the packed test fixture through the application scheme's handler,
// and the web view enforces the policy each page came with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/build_paths.h"
#include "support/shell_probe_session.h"

namespace pyrrox::testing {
namespace {

using nlohmann::json;

// Adds an inline script element and an inline style element without nonce or
// hash, recording the policy's violation reports; whether the script ran.
constexpr const char* kAddInlineElements = R"JS(
window.__violations = [];
document.addEventListener('securitypolicyviolation', function (event) {
  window.__violations.push({ directive: event.effectiveDirective, policy: event.originalPolicy });
});
var style = document.createElement('style');
style.textContent = 'html { color: rgb(1, 2, 3) !important; }';
document.head.appendChild(style);
var script = document.createElement('script');
script.textContent = 'window.__addedScriptRan = true;';
document.head.appendChild(script);
return window.__addedScriptRan === true;
)JS";

class PackedFrontEndWindows : public ShellProbeTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_probe({"--app-context"}));
        open_window("main");
    }

    // What the scheme answered for `path`, in order.
    std::vector<json> served(const std::string& path) {
        std::vector<json> found;
        const json answer = invoke("served");  // kept: a range over a temporary's member would dangle
        for (const json& entry : answer["value"]) {
            if (entry["path"] == path) found.push_back(entry);
        }
        return found;
    }

    // Adds the inline elements; the violations they caused, once both are reported.
    json add_inline_elements() {
        EXPECT_EQ(run(kAddInlineElements), false) << "an inline script without nonce or hash ran";
        EXPECT_TRUE(wait_for("window.__violations.length >= 2", std::chrono::seconds(10)));
        EXPECT_NE(run("return getComputedStyle(document.documentElement).color;"), "rgb(1, 2, 3)");
        return run("return window.__violations;");
    }

    // Kept for a person to look at, beside the harness's own screenshots.
    void keep_screenshot(const std::string& name) {
        auto shot = session->screenshot();
        ASSERT_TRUE(shot) << shot.error();
        const auto folder = build_dir() / "probe-screenshots";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / name, std::ios::binary) << *shot;
    }
};

TEST_F(PackedFrontEndWindows, MainLoadsTheIndexPageFromTheSchemeUnderItsPolicy) {
    EXPECT_EQ(run("return [window.location.href, document.title];"),
              json::array({"pyrrox-app://localhost/index.html", "fixture main"}));
    // The entry module (its hash and 'self') and the module it imports ran; the
    // style sheet and the two style elements with their nonces apply.
    EXPECT_TRUE(wait_for("document.documentElement.getAttribute('data-entry-module') === 'ran'"));
    EXPECT_EQ(run("var html = getComputedStyle(document.documentElement);"
                  "return [html.backgroundColor, getComputedStyle(document.body).marginTop,"
                  "getComputedStyle(document.querySelector('main')).paddingTop];"),
              json::array({"rgb(31, 111, 235)", "0px", "8px"}));

    const std::vector<json> pages = served("/index.html");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]["status"], 200);
    EXPECT_EQ(pages[0]["type"], "text/html");
    ASSERT_TRUE(pages[0]["policy"].is_string()) << pages[0].dump();
    const std::string policy = pages[0]["policy"];
    EXPECT_TRUE(policy.starts_with("default-src 'self' asset: data: blob: pyrrox-app:;")) << policy;
    // The policy of this very response: it names the nonces the page's style elements carry.
    const json nonces = run("return Array.from(document.querySelectorAll('style')).map(function (s) { return s.nonce; });");
    ASSERT_EQ(nonces.size(), 2u) << nonces.dump();
    for (const json& nonce : nonces) {
        EXPECT_NE(policy.find("'nonce-" + nonce.get<std::string>() + "'"), std::string::npos) << nonce << " " << policy;
    }
    const json answered = invoke("served");
    ASSERT_EQ(answered["ok"], true) << answered.dump();
    for (const json& asset : answered["value"]) {
        if (asset["path"] != "/index.html" && asset["path"] != "/document-viewer.html") {
            EXPECT_EQ(asset["policy"], nullptr) << asset.dump();
        }
    }

    // What the web view enforces is that policy.
    const json violations = add_inline_elements();
    ASSERT_EQ(violations.size(), 2u) << violations.dump();
    for (const json& violation : violations) EXPECT_EQ(violation["policy"], policy) << violation.dump();
    EXPECT_EQ(violations[0]["directive"], "style-src-elem");
    EXPECT_EQ(violations[1]["directive"], "script-src-elem");
    keep_screenshot("packed-main.png");
}

TEST_F(PackedFrontEndWindows, TheDocumentPagesHashedInlineScriptRanAndAnAddedOneDoesNot) {
    open_window("document-viewer");
    EXPECT_EQ(run("return [window.location.href, window.__fixtureInlineScriptRan === true,"
                  "document.documentElement.getAttribute('data-inline-script')];"),
              json::array({"pyrrox-app://localhost/document-viewer.html", true, "ran"}));
    const std::vector<json> pages = served("/document-viewer.html");
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_TRUE(pages[0]["policy"].is_string()) << pages[0].dump();

    const json violations = add_inline_elements();
    ASSERT_EQ(violations.size(), 2u) << violations.dump();
    EXPECT_EQ(violations[1]["directive"], "script-src-elem");
    EXPECT_EQ(violations[1]["policy"], pages[0]["policy"]);
    EXPECT_EQ(run("return window.__addedScriptRan;"), nullptr);
    keep_screenshot("packed-document-viewer.png");
}

}  // namespace
}  // namespace pyrrox::testing
