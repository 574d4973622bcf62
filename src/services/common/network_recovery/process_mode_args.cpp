#include "services/common/network_recovery/process_mode_args.h"

#include "vocabulary/text.h"

namespace pyrrox::network_recovery {

namespace {

constexpr std::string_view kNetworkRecovery = "--network-recovery";
constexpr std::string_view kInstallationRoot = "--installation-root";
constexpr std::string_view kInstallerMaintenance = "--installer-maintenance";
constexpr std::string_view kUninstall = "--uninstall";
constexpr std::string_view kRecoveryParent = "--network-recovery-parent";
constexpr std::string_view kCacheClearRevision = "--cache-clear-revision";
constexpr std::string_view kCacheClearOperation = "--cache-clear-operation";
constexpr std::string_view kRuntimeHostParent = "--runtime-host-parent";

// The value of "<name>=<value>" when `arg` has that shape.
std::optional<std::string_view> value_after_equals(std::string_view arg, std::string_view name) {
    if (arg.size() <= name.size() || arg.substr(0, name.size()) != name || arg[name.size()] != '=') {
        return std::nullopt;
    }
    return arg.substr(name.size() + 1);
}

struct IdentityErrors {
    const char* identity;
    const char* pid;
    const char* creation_time;
};

// Both parent identity forms share the grammar and differ only in the texts:
// the pid is judged before the creation time, and both before the zero check.
Result<ParentIdentity> parse_identity(std::string_view text, const IdentityErrors& errors) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return fail(errors.identity);
    auto pid = text::parse_decimal_u32(text.substr(0, colon));
    if (!pid) return fail(errors.pid);
    auto creation_time = text::parse_decimal_u64(text.substr(colon + 1));
    if (!creation_time) return fail(errors.creation_time);
    if (*pid == 0 || *creation_time == 0) return fail(errors.identity);
    return ParentIdentity{*pid, *creation_time};
}

constexpr IdentityErrors kRuntimeHostParentErrors{
    "invalid runtime host parent identity",
    "invalid runtime host parent pid",
    "invalid runtime host parent creation time",
};

constexpr IdentityErrors kRecoveryParentErrors{
    "invalid elevated recovery parent identity",
    "invalid elevated recovery parent pid",
    "invalid elevated recovery parent creation time",
};

// The scan's state: every switch is optional while the arguments are read.
struct ScanState {
    std::optional<NetworkRecoveryAction> action;
    ProcessModeArgs args;
};

Result<void> set_action(ScanState& state, std::string_view word) {
    auto action = parse_network_recovery_action(word);
    if (!action) return action.failure();
    if (state.action) return fail("duplicate --network-recovery action");
    state.action = *action;
    return success();
}

Result<void> set_recovery_parent(ProcessModeArgs& args, std::string_view value) {
    auto identity = parse_identity(value, kRecoveryParentErrors);
    if (!identity) return identity.failure();
    if (args.recovery_parent) return fail("duplicate elevated recovery parent identity");
    args.recovery_parent = *identity;
    return success();
}

Result<void> set_cache_clear_revision(ProcessModeArgs& args, std::string_view value) {
    auto revision = text::parse_decimal_u64(value);
    if (!revision) return fail(invalid_cache_clear_revision_error());
    if (args.cache_clear_revision) return fail("duplicate cache clear revision");
    args.cache_clear_revision = *revision;
    return success();
}

// The GUI always writes the canonical text; any other spelling of a valid UUID
// means the command line was not built by us and is refused.
Result<void> set_cache_clear_operation(ProcessModeArgs& args, std::string_view value) {
    auto operation = uuid::parse_uuid(value);
    if (!operation) return fail("invalid cache clear operation");
    if (uuid::to_canonical_text(*operation) != value || args.cache_clear_operation) {
        return fail("invalid or duplicate cache clear operation");
    }
    args.cache_clear_operation = *operation;
    return success();
}

Result<void> set_runtime_host_parent(ProcessModeArgs& args, std::string_view value) {
    auto identity = parse_parent_identity(value);
    if (!identity) return identity.failure();
    if (args.runtime_host_parent) return fail("duplicate runtime host parent identity");
    args.runtime_host_parent = *identity;
    return success();
}

Result<void> set_installer_parent(ProcessModeArgs& args, std::string_view value) {
    auto pid = text::parse_decimal_u32(value);
    if (!pid) return fail("invalid installer parent identity");
    if (*pid == 0 || args.installer_parent_pid) return fail("invalid or duplicate installer parent identity");
    args.installer_parent_pid = *pid;
    return success();
}

// Visits every argument, the executable path included. The order of the tests
// matters: exact switch names are claimed before the "<name>=" forms.
Result<void> scan(const std::vector<std::string>& all, ScanState& state) {
    ProcessModeArgs& args = state.args;
    for (std::size_t i = 0; i < all.size(); ++i) {
        std::string_view arg = all[i];
        bool has_next = i + 1 < all.size();
        Result<void> step = success();
        std::optional<std::string_view> value;

        if (arg == kNetworkRecovery) {
            if (!has_next) return fail("--network-recovery requires an action");
            step = set_action(state, all[++i]);
        } else if (arg == kInstallationRoot) {
            if (!has_next) return fail("--installation-root requires a directory");
            if (args.installation_root) return fail("duplicate installation root");
            args.installation_root = all[++i];
        } else if ((value = value_after_equals(arg, kNetworkRecovery))) {
            step = set_action(state, *value);
        } else if ((value = value_after_equals(arg, kInstallationRoot))) {
            if (value->empty() || args.installation_root) return fail("invalid or duplicate installation root");
            args.installation_root = std::string(*value);
        } else if ((value = value_after_equals(arg, kInstallerMaintenance))) {
            step = set_installer_parent(args, *value);
        } else if (arg == kUninstall) {
            if (args.uninstall) return fail("duplicate --uninstall flag");
            args.uninstall = true;
        } else if (arg == kInstallerMaintenance) {
            return fail("installer maintenance requires a parent pid");
        } else if ((value = value_after_equals(arg, kRecoveryParent))) {
            step = set_recovery_parent(args, *value);
        } else if ((value = value_after_equals(arg, kCacheClearRevision))) {
            step = set_cache_clear_revision(args, *value);
        } else if ((value = value_after_equals(arg, kCacheClearOperation))) {
            step = set_cache_clear_operation(args, *value);
        } else if ((value = value_after_equals(arg, kRuntimeHostParent))) {
            step = set_runtime_host_parent(args, *value);
        } else if (i > 0) {
            args.has_extra_argument = true;
        }
        if (!step) return step;
    }
    return success();
}

}  // namespace

std::string ParentIdentity::to_text() const { return std::to_string(pid) + ":" + std::to_string(creation_time); }

Result<NetworkRecoveryAction> parse_network_recovery_action(std::string_view text) {
    std::string word = text::ascii_lower(text::trim(text));
    if (word == "status") return NetworkRecoveryAction::Status;
    if (word == "repair") return NetworkRecoveryAction::Repair;
    if (word == "clear") return NetworkRecoveryAction::Clear;
    return fail("unsupported network recovery action: " + word + "; expected status, repair, or clear");
}

Result<ParentIdentity> parse_parent_identity(std::string_view text) {
    return parse_identity(text, kRuntimeHostParentErrors);
}

std::string invalid_cache_clear_revision_error() { return "invalid cache clear revision"; }

Result<std::optional<ProcessModeArgs>> parse_process_mode_args(const std::vector<std::string>& all) {
    ScanState state;
    if (auto scanned = scan(all, state); !scanned) return scanned.failure();
    ProcessModeArgs& args = state.args;

    bool any_cache_clear_or_parent = args.recovery_parent || args.runtime_host_parent ||
                                     args.cache_clear_revision || args.cache_clear_operation;
    if (!state.action) {
        bool any_switch = args.uninstall || any_cache_clear_or_parent || args.installation_root ||
                          args.installer_parent_pid;
        if (any_switch) return fail("network recovery action is missing");
        return std::optional<ProcessModeArgs>{};
    }
    args.action = *state.action;
    bool clear = args.action == NetworkRecoveryAction::Clear;

    if (args.uninstall && !clear) return fail("--uninstall is only valid with network recovery clear");
    if (args.recovery_parent && !args.uninstall) {
        return fail("elevated recovery parent identity requires --uninstall");
    }
    if (args.installation_root && !(args.uninstall && !any_cache_clear_or_parent)) {
        return fail("installation root requires standalone uninstall clear");
    }
    if (args.installer_parent_pid) {
        if (!clear || !args.uninstall || any_cache_clear_or_parent || args.has_extra_argument) {
            return fail("installer maintenance requires standalone uninstall clear");
        }
        // Installer maintenance carries no cache-clear switches (checked just
        // above), so the cache-clear checks have nothing left to judge.
        return std::optional<ProcessModeArgs>{std::move(args)};
    }
    if (args.cache_clear_revision && !(clear && !args.uninstall)) {
        return fail("cache clear revision requires clear without uninstall");
    }
    bool revision = args.cache_clear_revision.has_value();
    bool operation = args.cache_clear_operation.has_value();
    if (revision != operation || (operation && !args.runtime_host_parent)) {
        return fail("cache clear requires operation, revision and parent identity");
    }
    return std::optional<ProcessModeArgs>{std::move(args)};
}

}  // namespace pyrrox::network_recovery
