#include "commands/settings/settings_commands.h"

#include <optional>
#include <utility>

#include "commands/runtime/runtime_command_services.h"
#include "commands/shell/shared_state.h"
#include "foundation/json/enumeration.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/gui/operation_gate/operation_guard.h"
#include "services/state/runtime_state_store/runtime_view_merge.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/sealed_store/sealed_record.h"
#include "services/common/settings/settings_shown.h"
#include "services/common/settings/settings_store.h"
#include "services/control/settings_runtime/settings_outbox.h"

namespace pyrrox::commands::settings_commands {
namespace {

namespace store = runtime_state_store;
using pyrrox::settings::AppSettings;
using pyrrox::settings::SettingsPatch;
using pyrrox::settings::SettingsSnapshot;

// What stands in for a shared state that a failed holder may have left half
// changed: the start-up view with the persisted runtime state, as far as it
// can be read; the node list and everything gathered since start-up are gone.
runtime_state::RuntimeView rebuilt_runtime_view() {
    runtime_state::RuntimeView fresh = initial_runtime_view();
    auto persisted = store::load_runtime_state();
    if (!persisted) return fresh;
    std::optional<runtime_state::ProxyNode> node;
    if (auto sealed = sealed_store::load_active_node_context()) node = std::move(sealed).value();
    store::merge_persisted_runtime_state(fresh, *persisted, node);
    return fresh;
}

Result<operation_gate::OperationGateGuard> enter_settings_command() {
    if (auto posture = runtime::runtime_command_services().require_security_posture(); !posture) {
        return posture.failure();
    }
    return operation_gate::acquire_diagnostics_operation_gate(operation_gate::kSettingsLocked);
}

}  // namespace

Result<SettingsSnapshot> commit_settings_and_apply(std::uint64_t expected_revision, SettingsPatch patch,
                                                   runtime_state::SharedState& shared) {
    if (auto ready = local_startup::check_local_startup_ready(); !ready) return ready.failure();
    auto committed = pyrrox::settings::save_settings_snapshot(expected_revision, std::move(patch));
    if (!committed) return committed.failure();
    pyrrox::settings::note_settings_committed(*committed);
    bool recovered = false;
    {
        auto view = shared.lock_rebuilding_if_poisoned(rebuilt_runtime_view, recovered);
        view->proxy_type = committed->settings.proxy_type;
        view->proxy_mode = committed->settings.proxy_mode;
        view->kill_switch_enabled = false;
    }
    if (recovered) {
        manual_diagnostics::emit_manual_diagnostic_event(
            kPoisonRecoveredEvent, "Committed settings were applied after recovering the shared-state mutex",
            json::Value{{"settingsRevision", committed->revision}}, false);
    }
    settings_runtime::commit_settings_runtime_intent(*committed);
    return committed;
}

Result<SettingsSnapshot> commit_settings(runtime_state::SharedState& shared, std::uint64_t expected_revision,
                                         SettingsPatch patch) {
    auto gate = enter_settings_command();
    if (!gate) return gate.failure();
    manual_diagnostics::emit_manual_diagnostic_event("settings.commit.request", "Commit settings patch requested",
                                                     json::Value{{"expectedRevision", expected_revision}}, false);
    return commit_settings_and_apply(expected_revision, std::move(patch), shared);
}

Result<AppSettings> save_app_settings(runtime_state::SharedState& shared, const AppSettings& settings) {
    auto gate = enter_settings_command();
    if (!gate) return gate.failure();
    json::Value details{
        {"language", settings.language},
        {"proxyType", std::string(json::enum_name(settings.proxy_type))},
        {"proxyMode", std::string(json::enum_name(settings.proxy_mode))},
        {"killSwitchEnabled", settings.kill_switch_enabled},
        {"controlPlaneDirectDomains", settings.control_plane_direct_domains},
        {"requestRuleCount", settings.request_rules.size()},
    };
    manual_diagnostics::emit_manual_diagnostic_event("settings.save_app_settings.request",
                                                     "Save app settings requested", details, false);
    auto stored = pyrrox::settings::load_app_settings_keeping_damaged_aside();
    if (!stored) return stored.failure();
    auto committed = commit_settings_and_apply(stored->revision, SettingsPatch::whole(settings), shared);
    if (!committed) return committed.failure();
    return std::move(committed->settings);
}

Result<void> save_request_rules(runtime_state::SharedState& shared, std::vector<pyrrox::settings::RequestRule> rules) {
    auto gate = enter_settings_command();
    if (!gate) return gate.failure();
    manual_diagnostics::emit_manual_diagnostic_event("settings.save_request_rules.request",
                                                     "Save request rules requested",
                                                     json::Value{{"ruleCount", rules.size()}}, false);
    auto stored = pyrrox::settings::load_app_settings_keeping_damaged_aside();
    if (!stored) return stored.failure();
    SettingsPatch patch;
    patch.request_rules = std::move(rules);
    auto committed = commit_settings_and_apply(stored->revision, std::move(patch), shared);
    if (!committed) return committed.failure();
    return success();
}

}  // namespace pyrrox::commands::settings_commands
