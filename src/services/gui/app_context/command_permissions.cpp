#include "services/gui/app_context/command_permissions.h"

#include <algorithm>
#include <span>

namespace pyrrox::app_context {

namespace {

// clang-format off
// A plug-in's commands: first those its default set allows (in the set's
// order), then the others. The shell-version command of "core:app" is ours:
// "shell_version".
constexpr std::string_view kAppDefaults[] = {
    "version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener"};
constexpr std::string_view kAppOthers[] = {
    "app_hide", "app_show", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
    "set_app_theme", "set_dock_visibility"};
constexpr std::string_view kEventDefaults[] = {"listen", "unlisten", "emit", "emit_to"};
constexpr std::string_view kImageDefaults[] = {"new", "from_bytes", "from_path", "rgba", "size"};
constexpr std::string_view kMenuDefaults[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};
constexpr std::string_view kPathDefaults[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};
constexpr std::string_view kResourcesDefaults[] = {"close"};
constexpr std::string_view kTrayDefaults[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"};
constexpr std::string_view kWebviewDefaults[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};
constexpr std::string_view kWebviewOthers[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus", "set_webview_position",
    "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide", "webview_show"};
// The window plug-in's default set: its 26 queries.
constexpr std::string_view kWindowDefaults[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "internal_toggle_maximize"};
// The operations that change a window.
constexpr std::string_view kWindowOthers[] = {
    "create", "center", "request_user_attention", "set_resizable", "set_maximizable", "set_minimizable",
    "set_closable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close",
    "destroy", "set_decorations", "set_shadow", "set_effects", "set_always_on_top", "set_always_on_bottom",
    "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_size_constraints",
    "set_position", "set_fullscreen", "set_simple_fullscreen", "set_focus", "set_focusable",
    "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon", "set_cursor_position",
    "set_ignore_cursor_events", "start_dragging", "start_resize_dragging", "set_progress_bar",
    "set_badge_count", "set_overlay_icon", "set_badge_label", "set_icon", "set_visible_on_all_workspaces",
    "set_title_bar_style", "set_theme", "toggle_maximize", "set_background_color", "set_enabled"};
constexpr std::string_view kDeepLinkDefaults[] = {"get_current"};
constexpr std::string_view kDeepLinkOthers[] = {"is_registered", "register", "unregister"};
// clang-format on

struct PluginCommands {
    std::string_view manifest;
    std::span<const std::string_view> defaults;
    std::span<const std::string_view> others;
};

// "core" has no commands of its own: its default set is the other sets (below).
constexpr PluginCommands kPlugins[] = {
    {"core", {}, {}},
    {"core:app", kAppDefaults, kAppOthers},
    {"core:event", kEventDefaults, {}},
    {"core:image", kImageDefaults, {}},
    {"core:menu", kMenuDefaults, {}},
    {"core:path", kPathDefaults, {}},
    {"core:resources", kResourcesDefaults, {}},
    {"core:tray", kTrayDefaults, {}},
    {"core:webview", kWebviewDefaults, kWebviewOthers},
    {"core:window", kWindowDefaults, kWindowOthers},
    {"deep-link", kDeepLinkDefaults, kDeepLinkOthers},
};

// The default set of "core": the default sets of the nine core plug-ins.
constexpr std::string_view kCoreDefaultSets[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

constexpr std::string_view kDefaultSet = "default";
constexpr std::string_view kCorePrefix = "core:";

// The plug-in's name in a command key: the manifest key without "core:".
std::string_view plugin_name(std::string_view manifest) {
    if (manifest.starts_with(kCorePrefix)) manifest.remove_prefix(kCorePrefix.size());
    return manifest;
}

std::string command_key(std::string_view manifest, std::string_view command) {
    std::string key = "plugin:";
    key += plugin_name(manifest);
    key += '|';
    key += command;
    return key;
}

struct Resolution {
    const PermissionManifests& manifests;
    ResolvedCommand entry;
    CommandTable table;

    // A permission or set named "<manifest>:<identifier>", or by its
    // identifier alone inside `within`.
    Result<void> grant(std::string_view name, std::string_view within, int depth) {
        if (depth > 8) return fail("permission sets nest too deeply at " + std::string(name));
        std::string_view manifest_key = within;
        std::string_view identifier = name;
        if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos) {
            manifest_key = name.substr(0, colon);
            identifier = name.substr(colon + 1);
        }
        const auto manifest = manifests.find(std::string(manifest_key));
        if (manifest == manifests.end()) return fail("unknown permission manifest: " + std::string(name));
        if (identifier == manifest->second.default_set.identifier) {
            for (const std::string& member : manifest->second.default_set.permissions) {
                Result<void> granted = grant(member, manifest_key, depth + 1);
                if (!granted) return granted;
            }
            return {};
        }
        const auto permission = manifest->second.permissions.find(std::string(identifier));
        if (permission == manifest->second.permissions.end()) {
            return fail("unknown permission: " + std::string(manifest_key) + ":" + std::string(identifier));
        }
        for (const std::string& command : permission->second.allow) {
            table.allowed.insert_or_assign(command_key(manifest_key, command), entry);
        }
        for (const std::string& command : permission->second.deny) {
            table.denied.insert_or_assign(command_key(manifest_key, command), entry);
        }
        return {};
    }
};

bool entry_applies(const ResolvedCommand& entry, std::string_view window_label, bool own_origin) {
    // Only the local context exists: the application's own pages.
    if (!own_origin) return false;
    return std::any_of(entry.windows.begin(), entry.windows.end(),
                       [&](const WindowPattern& pattern) { return pattern.matches(window_label); }) ||
           std::find(entry.webviews.begin(), entry.webviews.end(), window_label) != entry.webviews.end();
}

}  // namespace

std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    identifier += '-';
    for (char c : command) identifier += c == '_' ? '-' : c;
    return identifier;
}

PermissionManifests builtin_permission_manifests() {
    PermissionManifests manifests;
    for (const PluginCommands& plugin : kPlugins) {
        PermissionManifest manifest;
        manifest.default_set.identifier = std::string(kDefaultSet);
        if (plugin.manifest == "core") {
            for (std::string_view set : kCoreDefaultSets) manifest.default_set.permissions.emplace_back(set);
        }
        for (std::string_view command : plugin.defaults) {
            manifest.default_set.permissions.push_back(permission_identifier("allow", command));
        }
        for (const auto& commands : {plugin.defaults, plugin.others}) {
            for (std::string_view command : commands) {
                Permission allow{permission_identifier("allow", command), {std::string(command)}, {}};
                Permission deny{permission_identifier("deny", command), {}, {std::string(command)}};
                manifest.permissions.emplace(allow.identifier, std::move(allow));
                manifest.permissions.emplace(deny.identifier, std::move(deny));
            }
        }
        manifests.emplace(std::string(plugin.manifest), std::move(manifest));
    }
    return manifests;
}

Capability application_capability() {
    Capability capability;
    capability.identifier = "main-window";
    capability.context = ExecutionContext::local;
    capability.windows = {"main"};
    capability.permissions = {
        "core:default",
        // The page fits and places its frameless window itself.
        "core:window:allow-set-size",
        "core:window:allow-set-min-size",
        "core:window:allow-set-max-size",
        "core:window:allow-set-position",
        "core:window:allow-set-resizable",
        "core:window:allow-set-size-constraints",
        // The developer tools stay shut in every build.
        "core:webview:deny-internal-toggle-devtools",
    };
    return capability;
}

Result<WindowPattern> WindowPattern::compile(std::string_view source) {
    WindowPattern pattern;
    pattern.source_ = std::string(source);
    for (char c : source) {
        switch (c) {
            case '*':
                // A run of "*" is one run.
                if (pattern.steps_.empty() || pattern.steps_.back().token != Token::any_run) {
                    pattern.steps_.push_back({Token::any_run, 0});
                }
                break;
            case '?':
                pattern.steps_.push_back({Token::any_one, 0});
                break;
            case '[':
            case ']':
            case '{':
            case '}':
            case '\\':
                return fail("window pattern " + pattern.source_ + ": \"" + std::string(1, c) + "\" is not supported");
            default:
                pattern.steps_.push_back({Token::literal, c});
        }
    }
    return pattern;
}

bool WindowPattern::matches(std::string_view label) const {
    // Greedy matching with one back-track point: the last "*" seen.
    std::size_t step = 0;
    std::size_t at = 0;
    std::size_t star_step = steps_.size();
    std::size_t star_at = 0;
    while (at < label.size()) {
        if (step < steps_.size() && steps_[step].token == Token::any_run) {
            star_step = step++;
            star_at = at;
        } else if (step < steps_.size() &&
                   (steps_[step].token == Token::any_one ||
                    (steps_[step].token == Token::literal && steps_[step].literal == label[at]))) {
            ++step;
            ++at;
        } else if (star_step != steps_.size()) {
            step = star_step + 1;
            at = ++star_at;
        } else {
            return false;
        }
    }
    while (step < steps_.size() && steps_[step].token == Token::any_run) ++step;
    return step == steps_.size();
}

Result<CommandTable> resolve_capability(const PermissionManifests& manifests, const Capability& capability) {
    Resolution resolution{manifests, {}, {}};
    resolution.entry.context = capability.context;
    resolution.entry.webviews = capability.webviews;
    for (const std::string& source : capability.windows) {
        Result<WindowPattern> pattern = WindowPattern::compile(source);
        if (!pattern) return pattern.failure();
        resolution.entry.windows.push_back(std::move(*pattern));
    }
    for (const std::string& name : capability.permissions) {
        if (name.find(':') == std::string::npos) return fail("capability permission without a manifest: " + name);
        Result<void> granted = resolution.grant(name, {}, 0);
        if (!granted) return granted.failure();
    }
    for (const auto& [manifest_key, manifest] : manifests) {
        for (const auto& [identifier, permission] : manifest.permissions) {
            for (const std::string& command : permission.allow)
                resolution.table.known.insert(command_key(manifest_key, command));
            for (const std::string& command : permission.deny)
                resolution.table.known.insert(command_key(manifest_key, command));
        }
    }
    return std::move(resolution.table);
}

BuiltinCommandDecision decide_builtin_command(const CommandTable& table, std::string_view window_label, bool own_origin,
                                              std::string_view key) {
    using Verdict = BuiltinCommandDecision::Verdict;
    if (!table.known.contains(key)) {
        return {Verdict::not_found, "Command " + std::string(key) + " not found"};
    }
    const auto denied = table.denied.find(key);
    const bool is_denied = denied != table.denied.end() && entry_applies(denied->second, window_label, own_origin);
    const auto allowed = table.allowed.find(key);
    const bool is_allowed = allowed != table.allowed.end() && entry_applies(allowed->second, window_label, own_origin);
    if (is_allowed && !is_denied) return {Verdict::allowed, {}};
    return {Verdict::not_allowed, "Command " + std::string(key) + " not allowed by ACL"};
}

}  // namespace pyrrox::app_context
