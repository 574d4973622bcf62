// Which of the desktop shell's built-in commands ("plugin:<plug-in>|<command>")
// the page may call, and from where. The application's own commands are not
// governed here.
//
// Each plug-in has a manifest: for every command a permission "allow-<name>"
// and one "deny-<name>" ("_" written "-"), and a default set. The application's
// one capability grants and denies permissions of those manifests for the
// window "main" at the application's own origin; resolving it gives two maps
// keyed "plugin:<plug-in>|<command>": the allowed commands and the denied
// ones. A call goes through when its key is allowed for the calling window
// and origin and not denied there.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::app_context {

// A named permission of a manifest: the commands it allows and denies.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;

    friend bool operator==(const Permission&, const Permission&) = default;
};

// A manifest's default set: the permissions it includes, in order. A member
// without ":" names a permission of the same manifest; one with ":" names a
// permission or set of another manifest ("core:path:default").
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;

    friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

struct PermissionManifest {
    PermissionSet default_set;
    std::map<std::string, Permission> permissions;  // by identifier

    friend bool operator==(const PermissionManifest&, const PermissionManifest&) = default;
};

// The manifests by key: "core", "core:app", ..., "core:window", "deep-link".
using PermissionManifests = std::map<std::string, PermissionManifest>;

// "allow-" or "deny-" and the command with each "_" written "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The built-in plug-ins' manifests of this shell.
PermissionManifests builtin_permission_manifests();

// A glob pattern over window labels, kept with its source text. "*" stands for
// any run of characters, "?" for one; every other character for itself. The
// other glob forms ("[", "]", "{", "}", "\") are refused when compiled.
class WindowPattern {
public:
    static Result<WindowPattern> compile(std::string_view source);

    bool matches(std::string_view label) const;
    const std::string& source() const { return source_; }

    friend bool operator==(const WindowPattern& a, const WindowPattern& b) { return a.source_ == b.source_; }

private:
    enum class Token : char { literal, any_one, any_run };
    struct Step {
        Token token;
        char literal;
    };
    std::string source_;
    std::vector<Step> steps_;
};

// Where a page must come from to be granted: the application's own pages only.
// (No remote address is ever granted a built-in command.)
enum class ExecutionContext { local };

// What a key of the resolved maps carries: the capability's context, windows
// and web views (no scope: none of these commands takes one).
struct ResolvedCommand {
    ExecutionContext context = ExecutionContext::local;
    std::vector<WindowPattern> windows;
    std::vector<std::string> webviews;

    friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

// The capability the application grants its page.
struct Capability {
    std::string identifier;
    ExecutionContext context = ExecutionContext::local;
    std::vector<std::string> windows;      // window-label patterns
    std::vector<std::string> webviews;     // individual web views: none
    std::vector<std::string> permissions;  // granted, then denied, as "<manifest>:<identifier>"

    friend bool operator==(const Capability&, const Capability&) = default;
};

Capability application_capability();

struct CommandTable {
    std::map<std::string, ResolvedCommand, std::less<>> allowed;
    std::map<std::string, ResolvedCommand, std::less<>> denied;
    // Every key some manifest has a command for, granted or not.
    std::set<std::string, std::less<>> known;

    friend bool operator==(const CommandTable&, const CommandTable&) = default;
};

// The table the capability gives over the manifests. Fails on a permission,
// set or manifest the manifests do not have, or a window pattern that does
// not compile: a fault of the build, which stops the context builder.
Result<CommandTable> resolve_capability(const PermissionManifests& manifests, const Capability& capability);

struct BuiltinCommandDecision {
    enum class Verdict { allowed, not_allowed, not_found };
    Verdict verdict = Verdict::not_found;
    std::string refusal;  // the failure text the page gets; empty when allowed

    bool allowed() const { return verdict == Verdict::allowed; }
};

// The decision on one built-in command call: the calling window's label and
// whether its page is of the application's own origin (`is_application_origin`)
// come from the shell, never from the message. Allowed when the key is in
// the allowed map for that window and origin and not in the denied map there;
// "Command <key> not allowed by ACL" for another known command; "Command <key>
// not found" for a key no manifest has (compared exactly: any letter case,
// separator or empty part that differs is unknown). Never throws.
BuiltinCommandDecision decide_builtin_command(const CommandTable& table, std::string_view window_label, bool own_origin,
                                              std::string_view key);

}  // namespace pyrrox::app_context
