#include "app/dispatcher/command_table.h"

#include "app/dispatcher/account_session_bodies.h"
#include "app/dispatcher/cache_clear_bodies.h"
#include "app/dispatcher/diagnostics_command_bodies.h"
#include "app/dispatcher/network_command_bodies.h"
#include "app/dispatcher/program_routing_command_bodies.h"
#include "app/dispatcher/runtime_command_bodies.h"
#include "app/dispatcher/settings_command_bodies.h"
#include "app/dispatcher/shell_commands.h"
#include "app/dispatcher/window_command_bodies.h"

#include "commands/diagnostics/manual_diagnostics_commands.h"
#include "commands/diagnostics/proxy_self_test_command.h"
#include "commands/program_routing/program_routing_arguments.h"
#include "foundation/json/enumeration.h"
#include "foundation/json/record.h"
#include "runtime_state/program_policy.h"
#include "runtime_state/proxy_node.h"
#include "services/account/api_request/native_api_request.h"
#include "services/cache_clear/store/cache_clear_source.h"
#include "services/program_routing/rules/program_rules.h"
#include "services/common/settings/settings_records.h"
#include "services/diagnostics/one_click/run_options.h"

namespace pyrrox::app::dispatcher {
namespace {

// A reader of one kind of value: the value itself when it reads, else the
// reader's text.
template <class Kind>
Result<json::Value> read_as(const json::Value& value) {
    auto read = Kind::from_value(value);
    if (!read) return fail(std::move(read).failure().text());
    return value;
}

// An enumerated name, written back in its one spelling (the object form
// {"<name>": null} reads as the name).
template <class E>
Result<json::Value> read_name(const json::Value& value) {
    auto read = json::kind::Enum<E>::from_value(value);
    if (!read) return fail(std::move(read).failure().text());
    return json::Value(std::string(json::enum_name(*read)));
}

using json::kind::List;
using json::kind::Record;

constexpr ArgSpec text(std::string_view key) { return {key, ArgKind::text}; }
constexpr ArgSpec optional_text(std::string_view key) { return {key, ArgKind::optional_text}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgKind::boolean}; }
constexpr ArgSpec optional_boolean(std::string_view key) { return {key, ArgKind::optional_boolean}; }
constexpr ArgSpec u64(std::string_view key) { return {key, ArgKind::u64}; }
constexpr ArgSpec optional_u64(std::string_view key) { return {key, ArgKind::optional_u64}; }
constexpr ArgSpec number(std::string_view key) { return {key, ArgKind::number}; }
constexpr ArgSpec record(std::string_view key, std::string_view type, ValueReader reader) {
    return {key, ArgKind::record, type, reader};
}

constexpr ArgSpec kRuntimeToggleArgs[] = {
    {"programTarget", ArgKind::optional_record, "ProgramPolicyTarget", &read_program_policy_target},
    optional_u64("expectedIntentRevision"),
};
constexpr ArgSpec kNodeChoiceArgs[] = {text("nodeId"), optional_text("operationId")};
constexpr ArgSpec kRecoverNetworkArgs[] = {text("action")};
constexpr ArgSpec kCommitSettingsArgs[] = {u64("expectedRevision"), record("patch", "SettingsPatch", &read_settings_patch_argument)};
constexpr ArgSpec kSaveAppSettingsArgs[] = {
    record("settings", "AppSettings", &read_app_settings_argument)};
constexpr ArgSpec kApplyNodesArgs[] = {
    record("nodes", "list of ProxyNode", &read_node_list_argument),
    u64("authEpoch"),
    u64("sessionOperationEpoch"),
};
constexpr ArgSpec kSaveRequestRulesArgs[] = {
    record("rules", "list of RequestRule", &read_as<List<Record<settings::RequestRule>>>)};
constexpr ArgSpec kListNodeQualityArgs[] = {
    {"networkProfile", ArgKind::optional_name, "NetworkProfile", &read_name<settings::NetworkProfile>}};
constexpr ArgSpec kProbeNodeQualityArgs[] = {
    record("request", "NodeQualityProbeRequest", &read_node_quality_probe_request)};
constexpr ArgSpec kDomainArgs[] = {text("domain")};
constexpr ArgSpec kIdArgs[] = {text("id")};
constexpr ArgSpec kOpenUrlWindowArgs[] = {text("id"), text("url"), number("width"), number("height"), text("title")};
constexpr ArgSpec kOpenDocumentWindowArgs[] = {text("title"), text("url"), text("html"), number("width"),
                                               number("height")};
constexpr ArgSpec kUrlArgs[] = {text("url")};
constexpr ArgSpec kLocalStartupStatusArgs[] = {optional_text("viewNonce")};
constexpr ArgSpec kQuitBridgeArgs[] = {boolean("ready")};
constexpr ArgSpec kClearCacheArgs[] = {
    {"source", ArgKind::optional_name, "CacheClearSource", &read_name<cache_clear::CacheClearSource>, "settings"},
    optional_boolean("clearProgramRouting"),
};
constexpr ArgSpec kChooseCacheClearArgs[] = {text("language"), optional_boolean("clearProgramRouting")};
constexpr ArgSpec kAccountLoginArgs[] = {optional_text("username"), optional_text("email"), text("password")};
constexpr ArgSpec kSignupArgs[] = {text("username"), text("password"), optional_text("email"),
                                   optional_text("inviteCode")};
constexpr ArgSpec kApiRequestArgs[] = {
    record("payload", "NativeApiRequest", &read_as<Record<api_request::NativeApiRequest>>)};
constexpr ArgSpec kSaveProgramRoutingArgs[] = {
    record("request", "SaveRequest", &read_as<Record<commands::program_routing::SaveRequest>>)};
constexpr ArgSpec kOperationIdArgs[] = {text("operationId")};
constexpr ArgSpec kFreezeTargetArgs[] = {
    u64("savedRevision"),
    record("settings", "ProgramRoutingSettings", &read_as<Record<program_routing::ProgramRoutingSettings>>),
    text("operationId"),
};
constexpr ArgSpec kProgramRoutingEnabledArgs[] = {boolean("enabled"), u64("expectedIntentRevision"),
                                                  optional_u64("requiredSavedRevision")};
constexpr ArgSpec kRelatedProgramsArgs[] = {{"selectedPaths", ArgKind::text_list}};
constexpr ArgSpec kPathArgs[] = {text("path")};
constexpr ArgSpec kChooseProgramPathArgs[] = {boolean("directory"), text("title"), optional_text("initialDirectory")};
constexpr ArgSpec kConfirmProgramRoutingArgs[] = {text("title"), text("message")};
constexpr ArgSpec kFullDiagnosticsArgs[] = {
    record("options", "DiagnosticRunOptions", &read_as<Record<one_click::DiagnosticRunOptions>>)};
constexpr ArgSpec kSelfTestArgs[] = {
    record("options", "ProxyOnlySelfTestOptions", &read_as<Record<commands::diagnostics::ProxyOnlySelfTestOptions>>)};
constexpr ArgSpec kManualEventArgs[] = {record(
    "event", "ManualDiagnosticEventInput", &read_as<Record<commands::diagnostics::ManualDiagnosticEventInput>>)};

constexpr StateKey kSharedProcess[] = {StateKey::shared, StateKey::process};
constexpr StateKey kShared[] = {StateKey::shared};
constexpr StateKey kSharedSession[] = {StateKey::shared, StateKey::session};
constexpr StateKey kSharedSessionProcess[] = {StateKey::shared, StateKey::session, StateKey::process};
constexpr StateKey kSharedProcessStats[] = {StateKey::shared, StateKey::process, StateKey::stats};
constexpr StateKey kProcess[] = {StateKey::process};
constexpr StateKey kProcessStats[] = {StateKey::process, StateKey::stats};
constexpr StateKey kSession[] = {StateKey::session};

constexpr std::span<const ArgSpec> kNoArgs{};
constexpr std::span<const StateKey> kNoStates{};

constexpr Mode S = Mode::sync;
constexpr Mode A = Mode::async;

constexpr CommandSpec built_row(std::string_view name, std::span<const ArgSpec> args,
                                std::span<const StateKey> states, bool app, Mode mode, Owner owner, CommandBody body) {
    return CommandSpec{name, args, states, app, mode, owner, body, true};
}

using enum Owner;

// In the order the front end's interface lists them.
const CommandSpec kCommands[] = {
    built_row("toggle_runtime", kRuntimeToggleArgs, kSharedProcess, true, A, runtime_commands, &toggle_runtime_body),
    built_row("toggle_proxy", kRuntimeToggleArgs, kSharedProcess, true, A, runtime_commands, &toggle_proxy_body),
    built_row("connect_tun", kRuntimeToggleArgs, kSharedProcess, true, A, runtime_commands, &connect_tun_body),
    built_row("disconnect_runtime", kNoArgs, kSharedProcess, true, A, runtime_commands, &disconnect_runtime_body),
    built_row("switch_node", kNodeChoiceArgs, kSharedProcess, true, A, runtime_commands, &switch_node_body),
    built_row("select_node", kNodeChoiceArgs, kSharedProcess, true, A, runtime_commands, &select_node_body),
    built_row("clear_runtime_residue", kNoArgs, kSharedProcess, true, A, runtime_commands,
              &clear_runtime_residue_body),
    built_row("recover_network", kRecoverNetworkArgs, kNoStates, false, A, runtime_commands, &recover_network_body),
    built_row("commit_settings", kCommitSettingsArgs, kShared, true, S, runtime_commands, &commit_settings_body),
    built_row("save_app_settings", kSaveAppSettingsArgs, kSharedProcess, true, S, runtime_commands,
              &save_app_settings_body),
    built_row("get_settings", kNoArgs, kNoStates, false, S, runtime_commands, &get_settings_body),
    built_row("apply_nodes", kApplyNodesArgs, kSharedSession, true, S, runtime_commands, &apply_nodes_body),
    built_row("get_runtime_state", kNoArgs, kSharedProcess, true, S, runtime_commands, &get_runtime_state_body),
    built_row("get_request_rules", kNoArgs, kNoStates, false, S, runtime_commands, &get_request_rules_body),
    built_row("save_request_rules", kSaveRequestRulesArgs, kShared, true, S, runtime_commands,
              &save_request_rules_body),
    built_row("get_traffic_snapshot", kNoArgs, kProcessStats, true, S, runtime_commands, &get_traffic_snapshot_body),
    built_row("get_dns_debug_snapshot", kNoArgs, kNoStates, false, S, runtime_commands,
              &get_dns_debug_snapshot_body),
    built_row("list_node_quality", kListNodeQualityArgs, kNoStates, false, S, runtime_commands,
              &list_node_quality_body),
    built_row("probe_node_quality", kProbeNodeQualityArgs, kSharedProcess, false, A, runtime_commands,
              &probe_node_quality_body),
    built_row("run_proxy_diagnostics", kNoArgs, kProcess, false, A, runtime_commands, &run_proxy_diagnostics_body),
    built_row("resolve_domain_system", kDomainArgs, kProcess, false, A, runtime_commands,
              &resolve_domain_system_body),
    built_row("ensure_startup_recovery_ready", kNoArgs, kNoStates, true, A, runtime_commands,
              &ensure_startup_recovery_ready_body),
    built_row("detect_ipv6_egress", kNoArgs, kProcess, false, A, network_enforcement, &detect_ipv6_egress_body),
    built_row("minimize_window", kNoArgs, kNoStates, true, S, application_shell, &minimize_window_body),
    built_row("close_window", kNoArgs, kNoStates, true, S, application_shell, &close_window_body),
    built_row("close_current_window", kNoArgs, kNoStates, false, S, application_shell, &close_current_window_body),
    built_row("close_url_window", kIdArgs, kNoStates, true, S, application_shell, &close_url_window_body),
    built_row("open_url_window", kOpenUrlWindowArgs, kNoStates, true, S, application_shell, &open_url_window_body),
    built_row("open_document_window", kOpenDocumentWindowArgs, kNoStates, true, S, application_shell,
              &open_document_window_body),
    built_row("close_document_window", kNoArgs, kNoStates, true, S, application_shell, &close_document_window_body),
    built_row("relaunch_app", kNoArgs, kNoStates, true, S, application_shell, &relaunch_app_body),
    built_row("quit_app", kNoArgs, kNoStates, true, S, application_shell, &quit_app_body),
    built_row("open_external_url", kUrlArgs, kNoStates, false, S, application_shell, &open_external_url_body),
    built_row("get_security_posture", kNoArgs, kNoStates, true, A, application_shell, &get_security_posture_body),
    built_row("get_current_deep_links", kNoArgs, kNoStates, true, S, application_shell, &get_current_deep_links_body),
    built_row("get_local_startup_status", kLocalStartupStatusArgs, kNoStates, false, S, application_shell,
              &get_local_startup_status_body),
    built_row("retry_local_startup", kNoArgs, kNoStates, false, S, application_shell, &retry_local_startup_body),
    built_row("export_local_startup_report", kNoArgs, kNoStates, false, A, application_shell,
              &export_local_startup_report_body),
    built_row("set_program_routing_quit_bridge", kQuitBridgeArgs, kNoStates, false, S, application_shell,
              &set_program_routing_quit_bridge_body),
    built_row("elevate_and_relaunch_app", kNoArgs, kNoStates, true, S, application_shell,
              &elevate_and_relaunch_app_body),
    built_row("get_cache_clear_status", kNoArgs, kNoStates, false, S, application_shell, &get_cache_clear_status_body),
    built_row("cache_clear_uses_coordinator", kNoArgs, kNoStates, false, S, application_shell,
              &cache_clear_uses_coordinator_body),
    built_row("get_startup_recovery_report", kNoArgs, kNoStates, false, S, application_shell,
              &get_startup_recovery_report_body),
    built_row("get_device_info", kNoArgs, kShared, false, S, application_shell, &get_device_info_body),
    built_row("is_process_elevated", kNoArgs, kNoStates, false, S, application_shell, &is_process_elevated_body),
    built_row("get_probe_results", kNoArgs, kNoStates, false, S, application_shell, &get_probe_results_body),
    built_row("clear_cache_and_relaunch", kClearCacheArgs, kNoStates, true, S, application_shell,
              &clear_cache_and_relaunch_body),
    built_row("choose_cache_clear_options", kChooseCacheClearArgs, kNoStates, true, A, application_shell,
              &choose_cache_clear_options_body),
    built_row("get_session_summary", kNoArgs, kSharedSession, false, S, account_session, &get_session_summary_body),
    built_row("get_session_operation_epoch", kNoArgs, kSession, false, S, account_session,
              &get_session_operation_epoch_body),
    built_row("native_logout", kNoArgs, kSession, false, S, account_session, &native_logout_body),
    built_row("native_account_login", kAccountLoginArgs, kSharedSessionProcess, true, A, account_session,
              &native_account_login_body),
    built_row("native_signup", kSignupArgs, kSharedSessionProcess, true, A, account_session, &native_signup_body),
    built_row("native_device_login", kNoArgs, kSharedSessionProcess, true, A, account_session,
              &native_device_login_body),
    built_row("ensure_native_session", kNoArgs, kSharedSessionProcess, true, A, account_session,
              &ensure_native_session_body),
    built_row("sync_native_client_session", kNoArgs, kSharedSessionProcess, true, A, account_session,
              &sync_native_client_session_body),
    built_row("perform_api_request", kApiRequestArgs, kSharedSessionProcess, true, A, account_session,
              &perform_api_request_body),
    built_row("fetch_document_content", kUrlArgs, kProcess, false, A, account_session,
              &fetch_document_content_body),
    built_row("get_program_routing_state", kNoArgs, kNoStates, false, A, program_routing,
              &get_program_routing_state_body),
    built_row("save_program_routing", kSaveProgramRoutingArgs, kNoStates, false, A, program_routing,
              &save_program_routing_body),
    built_row("query_program_routing_save", kOperationIdArgs, kNoStates, false, A, program_routing,
              &query_program_routing_save_body),
    built_row("freeze_program_routing_target", kFreezeTargetArgs, kNoStates, false, A, program_routing,
              &freeze_program_routing_target_body),
    built_row("set_program_routing_enabled", kProgramRoutingEnabledArgs, kNoStates, false, A, program_routing,
              &set_program_routing_enabled_body),
    built_row("retry_program_routing", kNoArgs, kNoStates, false, A, program_routing, &retry_program_routing_body),
    built_row("list_running_programs", kNoArgs, kNoStates, false, A, program_routing, &list_running_programs_body),
    built_row("list_related_programs", kRelatedProgramsArgs, kNoStates, false, A, program_routing,
              &list_related_programs_body),
    built_row("inspect_program_path", kPathArgs, kNoStates, false, A, program_routing, &inspect_program_path_body),
    built_row("get_program_icon", kPathArgs, kNoStates, false, A, program_routing, &get_program_icon_body),
    built_row("choose_program_path", kChooseProgramPathArgs, kNoStates, true, A, program_routing,
              &choose_program_path_body),
    built_row("confirm_program_routing", kConfirmProgramRoutingArgs, kNoStates, true, A, program_routing,
              &confirm_program_routing_body),
    built_row("get_program_connections", kNoArgs, kNoStates, false, A, program_routing,
              &get_program_connections_body),
    built_row("run_full_diagnostics", kFullDiagnosticsArgs, kSharedProcessStats, true, A, one_click_diagnostics,
              &run_full_diagnostics_body),
    built_row("run_proxy_only_self_test", kSelfTestArgs, kSharedProcess, false, A, one_click_diagnostics,
              &run_proxy_only_self_test_body),
    built_row("start_manual_diagnostics", kNoArgs, kSharedProcess, true, A, manual_diagnostics,
              &start_manual_diagnostics_body),
    built_row("stop_manual_diagnostics", kNoArgs, kSharedProcessStats, true, A, manual_diagnostics,
              &stop_manual_diagnostics_body),
    built_row("get_manual_diagnostics_state", kNoArgs, kNoStates, false, A, manual_diagnostics,
              &get_manual_diagnostics_state_body),
    built_row("append_manual_diagnostic_event", kManualEventArgs, kNoStates, false, S, manual_diagnostics,
              &append_manual_diagnostic_event_body),
    built_row("open_diagnostic_report", kPathArgs, kNoStates, false, S, manual_diagnostics,
              &open_diagnostic_report_body),
};
static_assert(std::size(kCommands) == 78);

}  // namespace

std::string_view state_parameter_key(StateKey key) {
    switch (key) {
        case StateKey::shared: return "state";
        case StateKey::session: return "sessionState";
        case StateKey::process: return "processState";
        case StateKey::stats: return "statsState";
    }
    return "state";
}

std::string_view state_type_name(StateKey key) {
    switch (key) {
        case StateKey::shared: return "SharedState";
        case StateKey::session: return "SessionState";
        case StateKey::process: return "KernelProcessState";
        case StateKey::stats: return "TrafficStatsState";
    }
    return "SharedState";
}

std::string_view owner_name(Owner owner) {
    switch (owner) {
        case Owner::network_enforcement: return "network enforcement and observation";
        case Owner::runtime_commands: return "runtime and settings commands";
        case Owner::application_shell: return "application shell";
        case Owner::account_session: return "account session and service API";
        case Owner::program_routing: return "program routing commands";
        case Owner::one_click_diagnostics: return "one-click diagnostics";
        case Owner::manual_diagnostics: return "manual diagnostics";
    }
    return "application shell";
}

std::span<const CommandSpec> command_table() { return kCommands; }

const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& spec : kCommands) {
        if (spec.name.size() == name.size() && spec.name == name) return &spec;
    }
    return nullptr;
}

Result<std::string> not_available_body(CommandCall& call) {
    std::string text(call.spec.name);
    text += " is not available in this build";
    return fail(std::move(text));
}

}  // namespace pyrrox::app::dispatcher
