#include "services/diagnostics/checks/recovery_facts.h"

#include <string_view>

#include "services/diagnostics/checks/recovery_predicates.h"
#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;

namespace {

bool status_is_error(const json::Value& runtime) {
    const std::string* status = string_member(runtime, "runtimeStatus");
    return status != nullptr && text::equals_ascii_ci(*status, "error");
}

std::uint64_t count_adapters_left(const json::Value& residue) {
    std::uint64_t left = 0;
    for (const json::Value& adapter : diagnostic_model::json_items(member_ref(residue, "tunAdapters"))) {
        if (!is_inert_tun_adapter(adapter)) ++left;
    }
    return left;
}

}  // namespace

bool is_inert_tun_adapter(const json::Value& adapter) {
    if (!adapter.is_object()) return false;
    if (member_is_true(adapter, "recoveryInert")) return true;
    return member_is_true(adapter, "recoveryInactivePreserved") && member_is_false(adapter, "interfaceActive") &&
           member_is_false(adapter, "recoveryObservationLimited");
}

bool is_residue_observation_limited(const json::Value& residue) {
    if (!residue.is_object()) return false;
    if (member_is_true(residue, "observationLimited")) return true;
    if (diagnostic_model::count_json_items_at(residue, "collectionErrors") > 0) return true;
    if (residue.contains("skipped")) return true;
    if (member_is_false(residue, "residueComplete")) return true;
    for (const json::Value& adapter : diagnostic_model::json_items(member_ref(residue, "tunAdapters"))) {
        if (member_is_true(adapter, "recoveryObservationLimited")) return true;
    }
    return false;
}

RecoveryFacts read_recovery_facts(const diagnostic_model::RunnerInput& input) {
    const json::Value& residue = input.residue_snapshot_final;
    const json::Value& final_runtime = input.final_runtime;
    RecoveryFacts facts{.input = input};
    facts.temporary = input.temporary_connection_used;
    facts.final_session_inactive = !member_is_true(final_runtime, "sessionActive");
    if (const std::string* status = string_member(final_runtime, "runtimeStatus")) facts.final_status = *status;
    facts.ports_left = diagnostic_model::count_json_items_at(residue, "ports");
    facts.processes_left = diagnostic_model::count_json_items_at(residue, "xrayProcesses");
    facts.firewall_rules_left = diagnostic_model::count_json_items_at(residue, "firewallRules");
    facts.adapters_observed = diagnostic_model::count_json_items_at(residue, "tunAdapters");
    facts.adapters_left = count_adapters_left(residue);
    facts.tun_default_route_left = has_tun_default_route(input.system_snapshot_final) || has_tun_default_route(residue);
    facts.route_state_left = member_is_true(residue, "routeStatePresent");
    facts.managed_proxy_left = member_is_true(member_ref(residue, "systemProxy"), "managed");
    facts.residue_observation_limited = is_residue_observation_limited(residue);
    facts.same_session = !facts.temporary && is_same_connected_session(input.before_runtime, input.after_runtime) &&
                         is_same_connected_session(input.before_runtime, final_runtime);
    facts.intentionally_off = !facts.temporary && is_runtime_intentionally_off(input.before_runtime) &&
                              is_runtime_intentionally_off(input.after_runtime) &&
                              is_runtime_intentionally_off(final_runtime);
    facts.runtime_error = status_is_error(input.before_runtime) || status_is_error(final_runtime);
    return facts;
}

}  // namespace pyrrox::diagnostic_checks
