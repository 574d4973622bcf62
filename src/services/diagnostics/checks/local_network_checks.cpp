#include "services/diagnostics/checks/local_network_checks.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/local_network_routes.h"
#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_lookups::find_member;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::first_string_field;
using diagnostic_model::read_unsigned_field;

namespace {

std::span<const json::Value> local_networks_of(const json::Value& snapshot) {
    return diagnostic_model::json_items(member_ref(snapshot, "localNetworks"));
}

std::optional<std::string> entry_cidr(const json::Value& entry) {
    return first_string_field(entry, {"localNetworkCidr", "LocalNetworkCidr"});
}

// The first flag present decides: the active-physical pair, else the virtual
// pair (qualifying when false), else the entry qualifies.
bool is_qualifying_local_network(const json::Value& entry) {
    if (!entry.is_object()) return false;
    if (auto active = diagnostic_model::read_bool_field(entry, {"isActivePhysical"})) return *active;
    if (auto active = diagnostic_model::read_bool_field(entry, {"IsActivePhysical"})) return *active;
    if (auto is_virtual = diagnostic_model::read_bool_field(entry, {"isVirtual"})) return !*is_virtual;
    if (auto is_virtual = diagnostic_model::read_bool_field(entry, {"IsVirtual"})) return !*is_virtual;
    return true;
}

std::optional<std::string> baseline_cidr(const json::Value& runtime) {
    const std::string* cidr =
        diagnostic_lookups::string_member(member_ref(runtime, "sessionBaseline"), "localNetworkCidr");
    if (cidr == nullptr || text::trim(*cidr).empty()) return std::nullopt;
    return *cidr;
}

// The first before-then-after entry naming the range in any letter case.
const json::Value* first_entry_for(const diagnostic_model::RunnerInput& input, std::string_view cidr) {
    for (const json::Value* snapshot : {&input.system_snapshot_before, &input.system_snapshot_after}) {
        for (const json::Value& entry : local_networks_of(*snapshot)) {
            auto entry_range = entry_cidr(entry);
            if (entry_range && text::equals_ascii_ci(*entry_range, cidr)) return &entry;
        }
    }
    return nullptr;
}

// That entry's own index, else the session baseline's.
std::optional<std::uint64_t> cidr_baseline_index(const diagnostic_model::RunnerInput& input, std::string_view cidr) {
    if (const json::Value* entry = first_entry_for(input, cidr)) {
        if (auto index = read_unsigned_field(*entry, {"interfaceIndex", "InterfaceIndex"})) return index;
    }
    return diagnostic_model::unsigned_integer_value(
        member_ref(member_ref(input.after_runtime, "sessionBaseline"), "interfaceIndex"));
}

bool has_local_network_routes_key(const json::Value& snapshot) {
    return find_member(snapshot, "localNetworkRoutes") != nullptr;
}

}  // namespace

std::vector<std::string> collect_baseline_cidrs(const diagnostic_model::RunnerInput& input) {
    std::set<std::string> cidrs;
    for (const json::Value* snapshot :
         {&input.system_snapshot_before, &input.system_snapshot_after, &input.system_snapshot_final}) {
        std::vector<std::string> ranges;
        for (const json::Value& entry : local_networks_of(*snapshot)) {
            if (!is_qualifying_local_network(entry)) continue;
            if (auto cidr = entry_cidr(entry)) ranges.push_back(std::move(*cidr));
        }
        for (std::string& cidr : diagnostic_evaluation::collect_nonblank_string_set(std::move(ranges))) {
            cidrs.insert(std::move(cidr));
        }
    }
    for (const json::Value* runtime : {&input.after_runtime, &input.before_runtime}) {
        if (auto cidr = baseline_cidr(*runtime)) cidrs.insert(std::move(*cidr));
    }
    return {cidrs.begin(), cidrs.end()};
}

DiagnosticCheckResult check_local_network_route_preservation(const TakeoverInputs& shared) {
    const auto& input = shared.input;
    const json::Value& after = shared.after();
    const json::Value& final_snapshot = input.system_snapshot_final;
    const std::vector<std::string> cidrs = collect_baseline_cidrs(input);

    bool to_tun = false, to_other_virtual = false, interface_changed = false, unclassified = false;
    json::Value observations = json::Value::array();
    for (const std::string& cidr : cidrs) {
        const auto after_route = diagnostic_evaluation::select_local_network_route(after, cidr);
        const auto final_route = diagnostic_evaluation::select_local_network_route(final_snapshot, cidr);
        const std::string_view after_class = diagnostic_evaluation::classify_route_interface(after_route);
        const std::string_view final_class = diagnostic_evaluation::classify_route_interface(final_route);
        const auto baseline_index = cidr_baseline_index(input, cidr);
        const auto route_index =
            after_route
                ? read_unsigned_field(*after_route, {"routeInterfaceIndex", "RouteInterfaceIndex", "interfaceIndex"})
                : std::nullopt;
        const bool changed =
            after_class == "physical" && route_index && baseline_index && *route_index != *baseline_index;

        to_tun = to_tun || after_class == "pyrroxTun";
        to_other_virtual = to_other_virtual || after_class == "otherVirtual";
        interface_changed = interface_changed || changed;
        unclassified = unclassified || after_class == "missing" || after_class == "unknown";

        json::Value observation = json::Value::object();
        observation["localNetworkCidr"] = cidr;
        observation["baselineInterfaceIndex"] = json::or_null(baseline_index);
        observation["afterRouteClass"] = std::string(after_class);
        observation["finalRouteClass"] = std::string(final_class);
        observation["afterRouteCount"] = diagnostic_evaluation::find_local_network_routes(after, cidr).size();
        observation["finalRouteCount"] = diagnostic_evaluation::find_local_network_routes(final_snapshot, cidr).size();
        observation["physicalInterfaceChanged"] = changed;
        observation["effectiveAfterRoute"] = after_route ? *after_route : json::Value(nullptr);
        observation["effectiveFinalRoute"] = final_route ? *final_route : json::Value(nullptr);
        observations.push_back(std::move(observation));
    }
    const bool collection_limited =
        !cidrs.empty() && (!has_local_network_routes_key(after) || diagnostic_evaluation::snapshot_has_errors(after));

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message =
        "Physical local network routes remain on physical interfaces and are not routed through Pyrrox TUN";
    if (!shared.runtime_connected && cidrs.empty()) {
        status = DiagnosticStatus::Skipped;
        message = "Runtime is not connected and no physical local network baseline was available";
    } else if (to_tun) {
        status = DiagnosticStatus::Fail;
        message =
            "A physical local network route is currently resolved through Pyrrox TUN; local LAN traffic may be "
            "intercepted";
    } else if (to_other_virtual) {
        status = DiagnosticStatus::Warn;
        message = "A physical local network route is currently resolved through another virtual adapter";
    } else if (interface_changed) {
        status = DiagnosticStatus::Warn;
        message =
            "A physical local network route remains available, but its interface differs from the captured baseline";
    } else if (collection_limited) {
        status = DiagnosticStatus::Limited;
        message = "Local network route evidence is unavailable or contains collection errors";
    } else if (unclassified) {
        status = DiagnosticStatus::Limited;
        message = "The local network baseline exists, but its effective route could not be classified";
    }

    json::Value error_class = nullptr;
    if (to_tun) {
        error_class = "local_network_routed_to_pyrrox_tun";
    } else if (to_other_virtual) {
        error_class = "local_network_routed_to_virtual_adapter";
    } else if (interface_changed) {
        error_class = "local_network_interface_changed";
    } else if (collection_limited || unclassified) {
        error_class = "observability_limited";
    }

    json::Value baseline = json::Value::array();
    for (const std::string& cidr : cidrs) baseline.push_back(cidr);
    json::Value details = json::Value::object();
    details["baselineCidrs"] = std::move(baseline);
    details["observations"] = std::move(observations);
    details["afterSource"] = diagnostic_evaluation::snapshot_source_or_unknown(after);
    details["finalSource"] = diagnostic_evaluation::snapshot_source_or_unknown(final_snapshot);
    details["localNetworkRoutesPresentAfter"] = has_local_network_routes_key(after);
    details["localNetworkRoutesPresentFinal"] = has_local_network_routes_key(final_snapshot);
    details["collectionLimited"] = collection_limited;
    details["requiredBehavior"] =
        "Physical local network destinations must remain on their physical interface; Pyrrox TUN is for the intended "
        "captured traffic only.";
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "local-network-route-selection";
    const char* reason = status == DiagnosticStatus::Limited   ? "observability"
                         : status == DiagnosticStatus::Skipped ? "environment"
                                                               : "functional";
    return DiagnosticCheckResult::make(
        "local-network-route-preservation", status, std::move(message),
        diagnostic_model::annotate_check_details(std::move(details), reason,
                                                 collection_limited && !to_tun ? "medium" : "high",
                                                 "nativeWindowsApi+runtimeBaseline"));
}

DiagnosticCheckResult check_system_checkpoint_delta(const TakeoverInputs& shared) {
    const auto& input = shared.input;
    const int count = int(input.system_snapshot_before.is_object()) + int(input.system_snapshot_after.is_object()) +
                      int(input.system_snapshot_final.is_object());
    const bool all_present = count == 3;
    json::Value details = json::Value::object();
    details["before"] = diagnostic_evaluation::summarize_native_snapshot(input.system_snapshot_before);
    details["after"] = diagnostic_evaluation::summarize_native_snapshot(input.system_snapshot_after);
    details["final"] = diagnostic_evaluation::summarize_native_snapshot(input.system_snapshot_final);
    details["checkpointCount"] = count;
    details["comparisonDimensions"] = json::Value::array(
        {"networkAdapters", "activePhysicalAdapters", "activeVirtualAdapters", "localNetworks", "localNetworkRoutes",
         "defaultRoutes", "defaultRoutesV6", "tunAdapters", "proxyEnvironment", "snapshotWarnings", "commandErrors"});
    details["errorClass"] = all_present ? json::Value(nullptr) : json::Value("observability_limited");
    details["errorStage"] = "system-snapshot-delta";
    return DiagnosticCheckResult::make(
        "system-checkpoint-delta", all_present ? DiagnosticStatus::Pass : DiagnosticStatus::Limited,
        all_present ? "Before, after-connect, and final native snapshots are available for cross-stage comparison"
                    : "One or more native snapshot checkpoints are missing; cross-stage comparison is limited",
        diagnostic_model::annotate_check_details(std::move(details), "observability", all_present ? "high" : "medium",
                                                 "nativeWindowsApi"));
}

DiagnosticCheckResult check_system_snapshots(const TakeoverInputs& shared) {
    json::Value details = json::Value::object();
    details["before"] = shared.input.system_snapshot_before;
    details["after"] = shared.input.system_snapshot_after;
    details["final"] = shared.input.system_snapshot_final;
    return DiagnosticCheckResult::make("system-snapshots", DiagnosticStatus::Pass, "Raw structured network snapshots",
                                       std::move(details));
}

}  // namespace pyrrox::diagnostic_checks
