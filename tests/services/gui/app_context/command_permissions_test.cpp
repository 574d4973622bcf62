// The built-in command permissions: the manifests, the table the capability
// resolves to, and the decision on a call from a window and an origin.
#include "services/gui/app_context/command_permissions.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace pyrrox::app_context {
namespace {

using Verdict = BuiltinCommandDecision::Verdict;

const CommandTable& table() {
    static const CommandTable resolved = [] {
        Result<CommandTable> result = resolve_capability(builtin_permission_manifests(), application_capability());
        if (!result) throw std::runtime_error(result.error());
        return std::move(*result);
    }();
    return resolved;
}

struct Call {
    std::string_view label;
    bool own_origin;
    std::string_view key;
    Verdict verdict;
};

TEST(CommandPermissions, DecidesByWindowOriginAndKey) {
    const Call calls[] = {
        // The page fits and places its frameless window itself, from "main" only.
        {"main", true, "plugin:window|set_size", Verdict::allowed},
        {"main", true, "plugin:window|set_position", Verdict::allowed},
        {"main", true, "plugin:window|set_min_size", Verdict::allowed},
        {"main", true, "plugin:window|set_max_size", Verdict::allowed},
        {"main", true, "plugin:window|set_resizable", Verdict::allowed},
        {"main", true, "plugin:window|set_size_constraints", Verdict::allowed},
        {"main", true, "plugin:window|inner_size", Verdict::allowed},
        {"main", true, "plugin:window|internal_toggle_maximize", Verdict::allowed},
        {"main", true, "plugin:app|shell_version", Verdict::allowed},
        {"main", true, "plugin:resources|close", Verdict::allowed},
        {"main", true, "plugin:menu|set_as_help_menu_for_nsapp", Verdict::allowed},
        {"document-viewer", true, "plugin:window|set_size", Verdict::not_allowed},
        {"external-window", true, "plugin:window|inner_size", Verdict::not_allowed},
        // The page minimises, closes and drags through the application's own commands.
        {"main", true, "plugin:window|minimize", Verdict::not_allowed},
        {"main", true, "plugin:window|close", Verdict::not_allowed},
        {"main", true, "plugin:window|start_dragging", Verdict::not_allowed},
        {"main", true, "plugin:window|start_resize_dragging", Verdict::not_allowed},
        {"main", true, "plugin:window|set_title", Verdict::not_allowed},
        {"main", true, "plugin:app|app_hide", Verdict::not_allowed},
        {"main", true, "plugin:webview|create_webview_window", Verdict::not_allowed},
        // No deep-link command: links reach the page as events.
        {"main", true, "plugin:deep-link|get_current", Verdict::not_allowed},
        {"main", true, "plugin:deep-link|register", Verdict::not_allowed},
        // Allowed by the webview default set and denied by the capability: the denial wins.
        {"main", true, "plugin:webview|internal_toggle_devtools", Verdict::not_allowed},
        {"main", true, "plugin:webview|webview_size", Verdict::allowed},
        // Events reach the page only at the application's own origin.
        {"main", true, "plugin:event|listen", Verdict::allowed},
        {"main", true, "plugin:event|unlisten", Verdict::allowed},
        {"main", false, "plugin:event|listen", Verdict::not_allowed},
        {"document-viewer", true, "plugin:event|listen", Verdict::not_allowed},
        {"main", false, "plugin:window|set_size", Verdict::not_allowed},
        // The pattern "main" matches that label only.
        {"Main", true, "plugin:window|set_size", Verdict::not_allowed},
        {"main ", true, "plugin:window|set_size", Verdict::not_allowed},
        {"mainx", true, "plugin:window|set_size", Verdict::not_allowed},
        {"", true, "plugin:window|set_size", Verdict::not_allowed},
        // A key no manifest has, from any window.
        {"main", true, "plugin:window|frobnicate", Verdict::not_found},
        {"document-viewer", false, "plugin:window|frobnicate", Verdict::not_found},
        {"main", true, "plugin:Window|set_size", Verdict::not_found},
        {"main", true, "plugin:window|SET_SIZE", Verdict::not_found},
        {"main", true, "plugin:window|set-size", Verdict::not_found},
        {"main", true, "plugin:core:window|set_size", Verdict::not_found},
        {"main", true, "plugin:window|set_size|set_size", Verdict::not_found},
        {"main", true, "plugin:window||set_size", Verdict::not_found},
        {"main", true, "plugin:|set_size", Verdict::not_found},
        {"main", true, "plugin:window|", Verdict::not_found},
        {"main", true, "plugin:|", Verdict::not_found},
        {"main", true, "", Verdict::not_found},
        {"main", true, "window|set_size", Verdict::not_found},
        {"main", true, "plugin:window|set_size ", Verdict::not_found},
        {"main", true, std::string_view("plugin:window|set_size\0", 23), Verdict::not_found},
        {"main", true, "plugin:core|default", Verdict::not_found},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string(call.label) + (call.own_origin ? " own " : " foreign ") + std::string(call.key));
        const BuiltinCommandDecision decision = decide_builtin_command(table(), call.label, call.own_origin, call.key);
        EXPECT_EQ(decision.verdict, call.verdict);
        switch (call.verdict) {
            case Verdict::allowed:
                EXPECT_TRUE(decision.allowed());
                EXPECT_EQ(decision.refusal, "");
                break;
            case Verdict::not_allowed:
                EXPECT_FALSE(decision.allowed());
                EXPECT_EQ(decision.refusal, "Command " + std::string(call.key) + " not allowed by ACL");
                break;
            case Verdict::not_found:
                EXPECT_FALSE(decision.allowed());
                EXPECT_EQ(decision.refusal, "Command " + std::string(call.key) + " not found");
                break;
        }
    }
}

TEST(CommandPermissions, ResolvedMapsHoldTheGrantedCommandsOnly) {
    const std::vector<std::string> expected_allowed = [] {
        std::vector<std::string> keys;
        auto add = [&](std::string_view plugin, std::initializer_list<std::string_view> commands) {
            for (std::string_view command : commands) {
                keys.push_back("plugin:" + std::string(plugin) + "|" + std::string(command));
            }
        };
        add("app",
            {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"});
        add("event", {"emit", "emit_to", "listen", "unlisten"});
        add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
        add("menu", {"append",
                     "create_default",
                     "get",
                     "insert",
                     "is_checked",
                     "is_enabled",
                     "items",
                     "new",
                     "popup",
                     "prepend",
                     "remove",
                     "remove_at",
                     "set_accelerator",
                     "set_as_app_menu",
                     "set_as_help_menu_for_nsapp",
                     "set_as_window_menu",
                     "set_as_windows_menu_for_nsapp",
                     "set_checked",
                     "set_enabled",
                     "set_icon",
                     "set_text",
                     "text"});
        add("path",
            {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
        add("resources", {"close"});
        add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                     "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
        add("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
        add("window", {"available_monitors",
                       "current_monitor",
                       "cursor_position",
                       "get_all_windows",
                       "inner_position",
                       "inner_size",
                       "internal_toggle_maximize",
                       "is_always_on_top",
                       "is_closable",
                       "is_decorated",
                       "is_enabled",
                       "is_focused",
                       "is_fullscreen",
                       "is_maximizable",
                       "is_maximized",
                       "is_minimizable",
                       "is_minimized",
                       "is_resizable",
                       "is_visible",
                       "monitor_from_point",
                       "outer_position",
                       "outer_size",
                       "primary_monitor",
                       "scale_factor",
                       "set_max_size",
                       "set_min_size",
                       "set_position",
                       "set_resizable",
                       "set_size",
                       "set_size_constraints",
                       "theme",
                       "title"});
        std::sort(keys.begin(), keys.end());
        return keys;
    }();
    ASSERT_EQ(expected_allowed.size(), 94u);

    std::vector<std::string> allowed;
    for (const auto& [key, entry] : table().allowed) allowed.push_back(key);
    EXPECT_EQ(allowed, expected_allowed);

    ASSERT_EQ(table().denied.size(), 1u);
    EXPECT_EQ(table().denied.begin()->first, "plugin:webview|internal_toggle_devtools");

    // Every entry carries the capability: local, the window pattern "main", no web views.
    for (const auto* map : {&table().allowed, &table().denied}) {
        for (const auto& [key, entry] : *map) {
            SCOPED_TRACE(key);
            EXPECT_EQ(entry.context, ExecutionContext::local);
            ASSERT_EQ(entry.windows.size(), 1u);
            EXPECT_EQ(entry.windows[0].source(), "main");
            EXPECT_TRUE(entry.webviews.empty());
        }
    }
    // 93 commands go through from "main" at the own origin.
    const auto callable = std::count_if(table().known.begin(), table().known.end(), [](const std::string& key) {
        return decide_builtin_command(table(), "main", true, key).allowed();
    });
    EXPECT_EQ(callable, 93);
}

TEST(CommandPermissions, ManifestsPairEveryCommandAndListTheirDefaults) {
    const PermissionManifests manifests = builtin_permission_manifests();
    std::vector<std::string> keys;
    for (const auto& [key, manifest] : manifests) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                        "core:resources", "core:tray", "core:webview", "core:window", "deep-link"}));

    const std::pair<std::string, std::size_t> command_counts[] = {
        {"core", 0},          {"core:app", 14},    {"core:event", 4},     {"core:image", 5},
        {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 11},
        {"core:webview", 18}, {"core:window", 76}, {"deep-link", 4},
    };
    for (const auto& [key, commands] : command_counts) {
        SCOPED_TRACE(key);
        const PermissionManifest& manifest = manifests.at(key);
        EXPECT_EQ(manifest.permissions.size(), 2 * commands);
        EXPECT_EQ(manifest.default_set.identifier, "default");
        // Each "allow-" permission allows exactly its command, and its
        // "deny-" twin denies it.
        for (const auto& [identifier, permission] : manifest.permissions) {
            EXPECT_EQ(identifier, permission.identifier);
            if (identifier.starts_with("allow-")) {
                ASSERT_EQ(permission.allow.size(), 1u);
                EXPECT_TRUE(permission.deny.empty());
                EXPECT_EQ(permission_identifier("allow", permission.allow[0]), identifier);
                const Permission& twin = manifest.permissions.at(permission_identifier("deny", permission.allow[0]));
                EXPECT_EQ(twin.deny, permission.allow);
                EXPECT_TRUE(twin.allow.empty());
            } else {
                EXPECT_TRUE(identifier.starts_with("deny-")) << identifier;
            }
        }
    }
    EXPECT_EQ(manifests.at("core:window").permissions.at("allow-set-size").allow, std::vector<std::string>{"set_size"});
    EXPECT_EQ(manifests.at("core").default_set.permissions,
              (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                        "core:webview:default", "core:app:default", "core:image:default",
                                        "core:resources:default", "core:menu:default", "core:tray:default"}));
    EXPECT_EQ(manifests.at("core:app").default_set.permissions,
              (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version", "allow-identifier",
                                        "allow-bundle-type", "allow-register-listener", "allow-remove-listener"}));
    EXPECT_EQ(manifests.at("deep-link").default_set.permissions, std::vector<std::string>{"allow-get-current"});
    EXPECT_EQ(manifests.at("core:window").default_set.permissions.size(), 26u);
}

TEST(CommandPermissions, ResolutionRefusesWhatTheManifestsLack) {
    const PermissionManifests manifests = builtin_permission_manifests();
    const std::pair<std::vector<std::string>, std::vector<std::string>> broken[] = {
        {{"main"}, {"core:window:allow-frobnicate"}},
        {{"main"}, {"core:nothing:default"}},
        {{"main"}, {"allow-set-size"}},
        {{"main["}, {"core:default"}},
    };
    for (const auto& [windows, permissions] : broken) {
        Capability capability = application_capability();
        capability.windows = windows;
        capability.permissions = permissions;
        EXPECT_FALSE(resolve_capability(manifests, capability)) << permissions[0];
    }

    // A capability that grants nothing lets nothing through, known or not.
    Capability empty = application_capability();
    empty.permissions.clear();
    Result<CommandTable> nothing = resolve_capability(manifests, empty);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->allowed.empty());
    EXPECT_EQ(decide_builtin_command(*nothing, "main", true, "plugin:event|listen").verdict, Verdict::not_allowed);
}

TEST(CommandPermissions, WindowPatternsMatchWholeLabels) {
    struct Case {
        std::string_view pattern;
        std::string_view label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "mai", false},
        {"main", "mainmain", false},
        {"main", "", false},
        {"*", "", true},
        {"*", "document-viewer", true},
        {"doc-*", "doc-1", true},
        {"doc-*", "doc-", true},
        {"doc-*", "do", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbYcZ", false},
        {"a*c", "abcbc", true},
        {"?", "m", true},
        {"?", "", false},
        {"m?in", "main", true},
        {"**", "x", true},
    };
    for (const Case& c : cases) {
        Result<WindowPattern> pattern = WindowPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " ~ " << c.label;
        EXPECT_EQ(pattern->source(), c.pattern);
    }
    for (std::string_view unsupported : {"ma[in]", "{main}", "ma\\in"}) {
        EXPECT_FALSE(WindowPattern::compile(unsupported)) << unsupported;
    }
}

}  // namespace
}  // namespace pyrrox::app_context
