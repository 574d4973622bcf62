// What a window with the command bridge lets load: the application scheme in
// its top frame, and besides it only the local schemes a frame of an
// application page may hold while the frame is not yet known.
#include <gtest/gtest.h>

#include "platform/navigation_policy.h"

namespace pyrrox::testing {
namespace {

using platform::NavigationFrame;

TEST(NavigationPolicy, OnlyTheApplicationSchemeLoadsInTheTopFrame) {
    struct Case {
        const char* url;
        bool navigation;  // asked before the frame is known
        bool top_frame;   // asked for the top frame's document
    };
    const std::vector<Case> cases = {
        {"pyrrox-app://localhost/index.html", true, true},
        {"pyrrox-app://localhost/nodes?x=1#y", true, true},
        {"PYRROX-APP://localhost/index.html", true, true},
        {"pyrrox-app://other-host/index.html", true, true},  // still the embedded table's answer
        {"http://127.0.0.1:1420/", false, false},
        {"http://evil.example/", false, false},
        {"https://evil.example/login", false, false},
        {"HTTPS://evil.example/", false, false},
        {"file:///etc/passwd", false, false},
        {"javascript:alert(1)", false, false},
        {"ftp://evil.example/", false, false},
        {"ws://127.0.0.1/", false, false},
        {"pyrrox://deep/link", false, false},           // a deep link is no page
        {"pyrrox-app-x://localhost/", false, false},    // a scheme that only begins alike
        {"pyrrox-ap://localhost/", false, false},
        {"about:blank", false, false},  // loads without a response: refused at the first ask
        {"ABOUT:BLANK", false, false},
        {"about:srcdoc", true, false},
        {"about:config", false, false},
        {"data:text/html,<form action=https://evil.example>", true, false},
        {"blob:pyrrox-app://localhost/4d0c7a6e", true, false},
        {"", false, false},
        {"index.html", false, false},
        {":no-scheme", false, false},
        {"1http://x/", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::bridge_navigation_allowed(c.url, "pyrrox-app", NavigationFrame::unknown), c.navigation)
            << c.url;
        EXPECT_EQ(platform::bridge_navigation_allowed(c.url, "pyrrox-app", NavigationFrame::top), c.top_frame)
            << c.url;
    }
    // A shell without an application scheme lets nothing load.
    EXPECT_FALSE(platform::bridge_navigation_allowed("pyrrox-app://localhost/", "", NavigationFrame::top));
}

}  // namespace
}  // namespace pyrrox::testing
