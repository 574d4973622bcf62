// The application context: the one constant value the desktop shell is built
// from. Everything in it is fixed when the program is built (identity, the
// single hidden, frameless window "main", the page's content security policy,
// the deep-link schemes, the built-in command permissions); nothing is read
// from a file. The GUI process builds it once, before the shell exists, on a
// thread of its own with an 8 MiB stack, and moves it into the shell.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/url/url.h"
#include "services/gui/app_context/command_permissions.h"
#include "services/gui/app_context/embedded_assets.h"

namespace pyrrox::app_context {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;     // empty: none
    std::string build_metadata;  // empty: none

    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros, the
// optional parts of dot-separated [0-9A-Za-z-] identifiers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
    std::string identifier;                       // "cc.mirrowind.desktop"
    std::string product_name;                     // "pyrrox"
    std::string version;                          // "1.1.145"
    std::optional<std::string> main_binary_name;  // not set: the build's name
    std::optional<std::string> schema;            // not set

    friend bool operator==(const Identity&, const Identity&) = default;
};

struct PackageInfo {
    std::string name;  // "pyrrox"
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;  // "pyrrox-desktop"

    friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

// Used only when building and in development.
struct BuildSettings {
    url::Url development_url;   // "http://127.0.0.1:1420/"
    std::string frontend_dist;  // "../dist", from the shell's source folder
    std::optional<std::string> runner;
    std::optional<std::string> before_development_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_packaging_command;
    std::vector<std::string> features;
    std::vector<std::string> extra_watch_folders;
    bool remove_unused_commands = false;
};

enum class WindowTheme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { shell_default, fluent_overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };

// One window of the configuration, under the shell's window-setting names.
// Sizes are logical pixels.
struct WindowConfig {
    std::string label;
    bool create = true;
    std::string url;  // a page of the embedded front end
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> x;
    std::optional<double> y;
    bool center = false;
    std::optional<double> min_width;
    std::optional<double> min_height;
    std::optional<double> max_width;
    std::optional<double> max_height;
    bool resizable = true;  // by the user, at the border
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool focus = true;
    bool focusable = true;
    bool devtools = false;
    bool drag_drop_enabled = true;
    bool allow_link_preview = true;
    bool use_https_scheme = false;
    std::optional<WindowTheme> theme;  // not set: the system's
    TitleBarStyle title_bar_style = TitleBarStyle::visible;
    bool fullscreen = false;
    bool transparent = false;
    bool maximized = false;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool hidden_title = false;
    bool accept_first_mouse = false;
    bool incognito = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool javascript_disabled = false;
    std::optional<std::string> user_agent;
    std::optional<std::string> window_classname;
    std::optional<std::array<double, 2>> traffic_light_position;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> window_effects;
    std::optional<std::string> parent;
    std::optional<std::string> proxy_url;
    std::optional<std::array<std::uint8_t, 4>> background_color;
    std::optional<BackgroundThrottling> background_throttling;
    std::optional<bool> prevent_overflow;
    std::optional<std::string> data_directory;
    std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
    ScrollBarStyle scroll_bar_style = ScrollBarStyle::shell_default;

    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct SecurityConfig {
    std::string content_security_policy;                             // one text
    std::optional<std::string> development_content_security_policy;  // not set
    // The shell adds the embedded scripts' hashes and the pages' nonces and
    // hashes to the policy it serves a page with.
    bool amend_policy_for_assets = true;
    bool freeze_prototype = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    bool isolation_frame = false;
    std::vector<std::string> capabilities;  // compiled into the command table instead
    std::vector<std::pair<std::string, std::string>> extra_headers;

    friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

struct AppSection {
    std::vector<WindowConfig> windows;
    SecurityConfig security;
    bool tray_icon_configured = false;
    bool inject_global_object = false;  // pages call the shell's command bridge themselves

    friend bool operator==(const AppSection&, const AppSection&) = default;
};

struct PackagingConfig {
    std::vector<std::string> icons;

    friend bool operator==(const PackagingConfig&, const PackagingConfig&) = default;
};

struct Config {
    Identity identity;
    BuildSettings build;
    AppSection app;
    PackagingConfig packaging;
    json::Value plugins;  // {"deep-link": {"desktop": {"schemes": ["pyrrox", "zarodeduv"]}}}
};

// How pages talk to the native side: directly, without an isolation frame.
enum class IpcPattern { direct };

struct CommandPermissions {
    PermissionManifests manifests;
    CommandTable table;
};

struct AppContext {
    Config config;
    std::unique_ptr<const EmbeddedAssets> assets;
    // 16 x 16 pixels, R, G, B, A, rows top to bottom: the icon of every window
    // that sets none of its own.
    std::vector<std::uint8_t> default_window_icon;
    bool has_application_icon = false;
    bool has_tray_icon = false;  // the shell makes the tray icon at run time
    PackageInfo package;
    IpcPattern pattern = IpcPattern::direct;
    CommandPermissions permissions;
    std::vector<std::string> plugin_page_scripts;  // none

    // The window the rest of the system finds by its label.
    const WindowConfig* window(std::string_view label) const;
};

// The application's identity, its single window and the deep-link schemes.
inline constexpr std::string_view kApplicationIdentifier = "cc.mirrowind.desktop";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kDeepLinkSchemes[] = {"pyrrox", "zarodeduv"};
// The development server, which only a development build's "connect-src" names.
inline constexpr std::string_view kDevelopmentUrl = "http://127.0.0.1:1420/";

// Builds the context around the given asset set. The same content on every
// call; no input but the set and the build's constants. A value that cannot
// be built (a constant that does not parse, a permission the manifests lack)
// is a fault of the build: a panic, which the caller ends the process on.
AppContext generate_app_context(std::unique_ptr<const EmbeddedAssets> assets);

// The window icon bitmap (1,024 bytes).
const std::array<std::uint8_t, 16 * 16 * 4>& default_window_icon_rgba();

}  // namespace pyrrox::app_context
