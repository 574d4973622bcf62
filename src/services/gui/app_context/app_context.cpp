#include "services/gui/app_context/app_context.h"

#include <algorithm>
#include <cctype>

#include "foundation/build_info.h"
#include "foundation/panic.h"
#include "services/gui/app_context/content_security_policy.h"

namespace pyrrox::app_context {

namespace {

// A constant of the build that does not hold is a fault of the build.
template <class T>
T unwrap(Result<T> result) {
    if (!result) panic::raise("called `Result::unwrap()` on an `Err` value: " + result.error());
    return std::move(*result);
}

bool is_number(std::string_view part) {
    return !part.empty() && part.size() <= 19 &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           (part.size() == 1 || part.front() != '0');
}

bool is_identifier_list(std::string_view text) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('.', start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
            })) {
            return false;
        }
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

WindowConfig main_window() {
    WindowConfig window;
    window.label = std::string(kMainWindowLabel);
    window.create = true;
    window.url = "index.html";
    window.title = "pyrrox";
    window.width = 1152;
    window.height = 756;
    window.center = false;
    // The user cannot resize it at the border; the page sizes and places it
    // through the allowed window commands.
    window.resizable = false;
    window.maximizable = true;
    window.minimizable = true;
    window.closable = true;
    // Created hidden; the shell shows it once start-up allows it.
    window.visible = false;
    // No system frame: the page draws its own.
    window.decorations = false;
    window.shadow = true;
    window.focus = true;
    window.focusable = true;
    window.devtools = false;
    window.drag_drop_enabled = true;
    window.allow_link_preview = true;
    window.use_https_scheme = false;
    return window;
}

std::string development_origin(const url::Url& url) {
    std::string origin = url.scheme + "://" + url.host.value_or("");
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        version.build_metadata = std::string(core.substr(plus + 1));
        if (!is_identifier_list(version.build_metadata))
            return fail("invalid build metadata in version " + std::string(text));
        core = core.substr(0, plus);
    }
    if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
        version.pre_release = std::string(core.substr(minus + 1));
        if (!is_identifier_list(version.pre_release))
            return fail("invalid pre-release in version " + std::string(text));
        core = core.substr(0, minus);
    }
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.');
        const std::string_view part = i < 2 ? core.substr(0, dot) : core;
        if ((i < 2 && dot == std::string_view::npos) || !is_number(part)) {
            return fail("invalid version " + std::string(text));
        }
        *parts[i] = std::stoull(std::string(part));
        if (i < 2) core.remove_prefix(dot + 1);
    }
    return version;
}

const WindowConfig* AppContext::window(std::string_view label) const {
    for (const WindowConfig& window : config.app.windows) {
        if (window.label == label) return &window;
    }
    return nullptr;
}

AppContext generate_app_context(std::unique_ptr<const EmbeddedAssets> assets) {
    AppContext context;
    const std::string version(build_info::kVersion);

    Config& config = context.config;
    config.identity.identifier = std::string(kApplicationIdentifier);
    config.identity.product_name = "pyrrox";
    config.identity.version = version;

    config.build.development_url = unwrap(url::parse(kDevelopmentUrl));
    config.build.frontend_dist = "../dist";

    config.app.windows.push_back(main_window());
    SecurityConfig& security = config.app.security;
    // Only a development build's pages may reach the development server.
    const std::string development =
        build_info::kDevelopmentBuild ? development_origin(config.build.development_url) : std::string();
    security.content_security_policy = unwrap(content_security_policy(configured_policy_addresses(), development));
    security.amend_policy_for_assets = true;

    config.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.png",  "icons/icon.ico",    "icons/icon.icns"};

    json::Value schemes = json::Value::array();
    for (std::string_view scheme : kDeepLinkSchemes) schemes.push_back(std::string(scheme));
    config.plugins = json::Value::object();
    config.plugins["deep-link"] = {{"desktop", {{"schemes", std::move(schemes)}}}};

    context.assets = std::move(assets);
    const auto& icon = default_window_icon_rgba();
    context.default_window_icon.assign(icon.begin(), icon.end());

    context.package.name = "pyrrox";
    context.package.version = unwrap(parse_semantic_version(version));
    context.package.authors = "Mirrowind";
    context.package.description = "Pyrrox desktop client";
    context.package.package_name = "pyrrox-desktop";

    context.permissions.manifests = builtin_permission_manifests();
    context.permissions.table = unwrap(resolve_capability(context.permissions.manifests, application_capability()));
    return context;
}

}  // namespace pyrrox::app_context
