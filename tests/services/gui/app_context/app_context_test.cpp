// The application context: its one window, the page's policy from the build
// settings, identity and package, and the origin test.
#include "services/gui/app_context/app_context.h"

#include <gtest/gtest.h>

#include "services/gui/app_context/application_scheme.h"
#include "services/gui/app_context/content_security_policy.h"

namespace pyrrox::app_context {
namespace {

// Builds the application context around an asset source that holds nothing and compares its
// configuration, package data, permission table and icon with fixed values. Most tests get their
// context from build(), while the policy tests also call content_security_policy directly with
// addresses of their own, starting from default_addresses(). The expected values are written out
// by hand, so a deliberate change to the product's settings has to be repeated here. The last two
// tests need no context: they check the version parser and the origin test on tables of good and
// bad input.
class EmptyAssets final : public EmbeddedAssets {
public:
    std::optional<std::string> get(std::string_view) const override { return std::nullopt; }
    std::vector<CspHash> csp_hashes(std::string_view) const override { return {}; }
};

// Each call makes a new asset source and hands its ownership to the context, so no two contexts
// share one.
AppContext build() { return generate_app_context(std::make_unique<EmptyAssets>()); }

// The placeholder addresses a build gets when it sets none.
PolicyAddresses default_addresses() {
    // In order: the API base address, the live chat address and the five public sites. The first
    // two end in a slash, which the policy drops; the sites are already bare origins.
    return {"https://api.pyrrox.example/",
            "https://chat.pyrrox.example/",
            {"https://search.example", "https://raw.code-host.example", "https://code-host.example",
             "https://objects.code-host.example", "https://release-assets.code-host.example"}};
}

TEST(AppContext, HasOneHiddenFramelessMainWindow) {
    const AppContext context = build();
    ASSERT_EQ(context.config.app.windows.size(), 1u);
    // Looking up a label that is not configured gives null, as the document viewer shows: it is
    // not among the configured windows.
    const WindowConfig* main = context.window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(context.window("document-viewer"), nullptr);

    // Only the fields that matter here are set. The rest keep the defaults of WindowConfig, so the
    // comparison also fails if the context departs from a default.
    WindowConfig expected;
    expected.label = "main";
    expected.url = "index.html";
    expected.title = "pyrrox";
    expected.width = 1152;
    expected.height = 756;
    expected.resizable = false;
    expected.visible = false;
    expected.decorations = false;
    expected.devtools = false;
    EXPECT_EQ(*main, expected);
    // What the shell acts on, spelled out beside the comparison above.
    EXPECT_TRUE(main->create);
    EXPECT_FALSE(main->center);
    EXPECT_FALSE(main->x || main->y || main->min_width || main->min_height || main->max_width || main->max_height);
    EXPECT_TRUE(main->maximizable && main->minimizable && main->closable && main->shadow);
    EXPECT_TRUE(main->focus && main->focusable && main->drag_drop_enabled && main->allow_link_preview);
    EXPECT_FALSE(main->use_https_scheme || main->fullscreen || main->transparent || main->maximized ||
                 main->always_on_top || main->always_on_bottom || main->skip_taskbar || main->incognito ||
                 main->zoom_hotkeys_enabled || main->javascript_disabled || main->content_protected);
    EXPECT_FALSE(main->theme || main->user_agent || main->parent || main->proxy_url || main->background_color ||
                 main->data_directory || main->data_store_identifier || main->additional_browser_args);
    EXPECT_EQ(main->title_bar_style, TitleBarStyle::visible);
}

TEST(AppContext, PolicyOfTheDefaultBuildSettings) {
    const std::string production_connect =
        "connect-src 'self' ipc: https://api.pyrrox.example https://chat.pyrrox.example "
        "https://*.pyrrox.example https://search.example https://raw.code-host.example https://code-host.example "
        "https://objects.code-host.example https://release-assets.code-host.example;";
    // An empty development address adds no source at all.
    Result<std::string> policy = content_security_policy(default_addresses(), "");
    ASSERT_TRUE(policy) << policy.error();
    EXPECT_EQ(*policy,
              "default-src 'self' asset: data: blob: pyrrox-app:; "
              "img-src 'self' asset: data: blob: https:; "
              "style-src 'self' 'unsafe-inline'; "
              "font-src 'self' asset: data:; "
              "script-src 'self'; " +
                  production_connect);
    // A development build's pages also reach the development server.
    Result<std::string> development = content_security_policy(default_addresses(), "http://127.0.0.1:1420");
    // The development server comes straight after ipc: and before the API, so the searched text
    // fixes its place as well as its presence.
    ASSERT_TRUE(development) << development.error();
    EXPECT_NE(development->find("connect-src 'self' ipc: http://127.0.0.1:1420 https://api.pyrrox.example "),
              std::string::npos)
        << *development;

    // The context carries the policy of the settings this build was configured
    // with; the development server only in a development (Debug) build.
    const AppContext context = build();
    Result<std::string> configured = content_security_policy(
        configured_policy_addresses(), build_info::kBuildProfile == "debug" ? "http://127.0.0.1:1420" : "");
    ASSERT_TRUE(configured) << configured.error();
    EXPECT_EQ(context.config.app.security.content_security_policy, *configured);
    // Compares two truth values, so one check covers both kinds of build: a debug build must name
    // the development server and any other must not.
    EXPECT_EQ(context.config.app.security.content_security_policy.find("127.0.0.1:1420") != std::string::npos,
              build_info::kBuildProfile == "debug");
    // There is no separate development policy; the development server is reached through the one
    // policy checked above.
    EXPECT_FALSE(context.config.app.security.development_content_security_policy);
    EXPECT_TRUE(context.config.app.security.amend_policy_for_assets);
    EXPECT_FALSE(context.config.app.security.asset_protocol_enabled);
    EXPECT_TRUE(context.config.app.security.capabilities.empty());
}

TEST(AppContext, PolicyTakesOriginsOfTheSettings) {
    PolicyAddresses addresses = default_addresses();
    // Only the origin survives: the host is put in lower case, the path is dropped and port 8443
    // stays because it is not the default for https.
    addresses.api_base_url = "https://API.Service.example:8443/v1/base/";
    addresses.live_chat_url = "https://widget.chat.example:443/page?x=1";
    addresses.public_sites[0] = "https://search.example:8443";
    Result<std::string> policy = content_security_policy(addresses, "http://127.0.0.1:1420");
    ASSERT_TRUE(policy) << policy.error();
    EXPECT_NE(policy->find("http://127.0.0.1:1420 https://api.service.example:8443 https://widget.chat.example "
                           "https://*.chat.example https://search.example:8443 "),
              std::string::npos)
        << *policy;

    // The live chat's domain: the host less its first label, a short host or an address as it is.
    const std::pair<std::string_view, std::string_view> domains[] = {
        {"https://chat.pyrrox.example/", "pyrrox.example"},
        {"https://a.b.chat.example/", "b.chat.example"},
        {"https://chat.example/", "chat.example"},
        {"https://192.0.2.7/", "192.0.2.7"},
    };
    for (const auto& [url, domain] : domains) {
        Result<std::string> found = live_chat_domain(url);
        ASSERT_TRUE(found) << url;
        EXPECT_EQ(*found, domain) << url;
    }

    // Settings the configuration would have refused fail here too, never a policy with a hole.
    const std::vector<std::function<void(PolicyAddresses&)>> broken = {
        [](PolicyAddresses& a) { a.api_base_url = "http://api.pyrrox.example/"; },
        [](PolicyAddresses& a) { a.api_base_url = "api.pyrrox.example"; },
        [](PolicyAddresses& a) { a.live_chat_url = ""; },
        [](PolicyAddresses& a) { a.public_sites[2] = "https://code-host.example/raw"; },
        [](PolicyAddresses& a) { a.public_sites[4] = "https://user@code-host.example"; },
        [](PolicyAddresses& a) { a.public_sites[1] = "https://raw.code-host.example?x"; },
    };
    // The cases are, in order, plain http, no scheme, an empty address, and a public site with a
    // path, with user information and with a query. A path is fine in the API address, where it is
    // dropped, but makes a public site invalid.
    for (std::size_t i = 0; i < broken.size(); ++i) {
        // Starts from good addresses each time, so that a refusal can come only from the one
        // setting just broken.
        PolicyAddresses bad = default_addresses();
        broken[i](bad);
        EXPECT_FALSE(content_security_policy(bad, "http://127.0.0.1:1420")) << "case " << i;
    }
}

TEST(AppContext, IdentityPackageAndPlugins) {
    const AppContext context = build();
    EXPECT_EQ(context.config.identity.identifier, "cc.mirrowind.desktop");
    EXPECT_EQ(context.config.identity.product_name, "pyrrox");
    EXPECT_EQ(context.config.identity.version, "1.1.145");
    EXPECT_FALSE(context.config.identity.main_binary_name);

    EXPECT_EQ(context.package.name, "pyrrox");
    // The version appears twice, as text in the identity and as numbers here, so a new release has
    // to change both expectations.
    EXPECT_EQ(context.package.version, (SemanticVersion{1, 1, 145, "", ""}));
    EXPECT_EQ(context.package.authors, "Mirrowind");
    EXPECT_EQ(context.package.description, "Pyrrox desktop client");
    EXPECT_EQ(context.package.package_name, "pyrrox-desktop");

    // The policy test writes this same address out as text, so the two must change together.
    const url::Url& dev = context.config.build.development_url;
    EXPECT_EQ(dev.scheme, "http");
    EXPECT_EQ(dev.host, "127.0.0.1");
    EXPECT_EQ(dev.port, 1420);
    EXPECT_EQ(dev.path, "/");
    EXPECT_EQ(context.config.build.frontend_dist, "../dist");
    EXPECT_FALSE(context.config.build.remove_unused_commands);

    // The comparison is on the serialized text, so key order and the order of the schemes count
    // too.
    EXPECT_EQ(context.config.plugins.dump(), R"({"deep-link":{"desktop":{"schemes":["pyrrox","zarodeduv"]}}})");
    EXPECT_EQ(context.config.packaging.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.png", "icons/icon.ico", "icons/icon.icns"}));
    EXPECT_EQ(context.pattern, IpcPattern::direct);
    EXPECT_FALSE(context.has_application_icon || context.has_tray_icon);
    EXPECT_TRUE(context.plugin_page_scripts.empty());

    // 16 x 16 RGBA: a transparent corner, an opaque centre.
    ASSERT_EQ(context.default_window_icon.size(), 1024u);
    EXPECT_EQ(context.default_window_icon[3], 0);
    // Four bytes make a pixel and the fourth is its alpha. Row 8, column 8 is pixel 8 * 16 + 8 =
    // 136, whose alpha lies at 136 * 4 + 3 = 547 of the 16 * 16 * 4 = 1024 bytes.
    EXPECT_EQ(context.default_window_icon[(8 * 16 + 8) * 4 + 3], 0xff);
}

TEST(AppContext, SameOnEveryCallAroundTheGivenAssets) {
    auto assets = std::make_unique<EmptyAssets>();
    // Taken before the move empties the pointer. Finding the same address in the context
    // afterwards proves that it holds the given object itself.
    const EmbeddedAssets* given = assets.get();
    const AppContext first = generate_app_context(std::move(assets));
    // Built around a different asset source, so everything but the assets is compared.
    const AppContext second = build();
    EXPECT_EQ(first.assets.get(), given);
    EXPECT_EQ(first.config.identity, second.config.identity);
    EXPECT_EQ(first.config.app, second.config.app);
    EXPECT_EQ(first.config.packaging, second.config.packaging);
    EXPECT_EQ(first.config.plugins, second.config.plugins);
    EXPECT_EQ(first.package, second.package);
    EXPECT_EQ(first.default_window_icon, second.default_window_icon);
    EXPECT_EQ(first.permissions.manifests, second.permissions.manifests);
    EXPECT_EQ(first.permissions.table, second.permissions.table);
    // Equal tables could both have lost an entry; the fixed count catches that, and has to change
    // whenever an entry is added or removed.
    EXPECT_EQ(first.permissions.table.allowed.size(), 94u);
}

TEST(AppContext, ParsesSemanticVersions) {
    EXPECT_EQ(*parse_semantic_version("0.0.0"), (SemanticVersion{0, 0, 0, "", ""}));
    // The pre-release part ends at the plus sign, and a hyphen after it belongs to the build part:
    // "rc.1" and "build-5.x".
    EXPECT_EQ(*parse_semantic_version("1.2.3-rc.1+build-5.x"), (SemanticVersion{1, 2, 3, "rc.1", "build-5.x"}));
    // Besides missing or extra numbers, these cover a leading zero, a part left empty after its
    // sign or between two dots, a minus sign, a trailing space and a number too large for 64 bits.
    for (std::string_view bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-a..b",
                                 "-1.2.3", "1.2.3 ", "99999999999999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

TEST(AppContext, OwnOriginIsTheApplicationScheme) {
    // The scheme alone decides, compared whole and without regard to case. A longer scheme that
    // merely begins with the right name fails, as does the name used as a host under https; a page
    // without the two slashes passes. The development server is not the application's own origin
    // either, although a debug build's policy lets pages connect to it.
    const std::pair<std::string_view, bool> pages[] = {
        {"pyrrox-app://localhost/index.html", true},
        {"pyrrox-app://localhost/", true},
        {"pyrrox-app://localhost/document-viewer.html", true},
        {"PYRROX-APP://localhost/index.html", true},
        {"pyrrox-app:index.html", true},
        {"pyrrox-apps://localhost/index.html", false},
        {"pyrrox-app.evil://localhost/", false},
        {"https://pyrrox-app/index.html", false},
        {"https://chat.pyrrox.example/", false},
        {"http://127.0.0.1:1420/", false},
        {"about:blank", false},
        {"data:text/html,<script></script>", false},
        {"pyrrox://deep-link", false},
        {"/index.html", false},
        {"", false},
    };
    for (const auto& [page, own] : pages) EXPECT_EQ(is_application_origin(page), own) << page;
}

}  // namespace
}  // namespace pyrrox::app_context
