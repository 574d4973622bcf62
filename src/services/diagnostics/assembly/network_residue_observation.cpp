#include "services/diagnostics/assembly/network_residue_observation.h"

#include <algorithm>
#include <optional>

#include "services/diagnostics/assembly/json_item_refs.h"
#include "services/diagnostics/assembly/snapshot_selectors.h"
#include "services/kernel/kernel_process/kernel_config_files.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/network/system_proxy/internet_settings.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route_legacy/legacy_observations.h"
#include "services/network/system_route_native_tun/tun_alias_observation.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_assembly {
namespace {

constexpr std::string_view kDefaultTunName = "Pyrrox TUN";

json::Value failure_object(const std::string& text) { return json::Value{{"collectionError", text}}; }

bool is_clean(const kill_switch_cleanup::WfpPolicyPresence& p) {
    return p.managed_filter_count == 0 && p.referenced_filter_count == 0 && p.unknown_reference_count == 0 &&
           !p.enabled && !p.provider_present && !p.sublayer_present;
}

bool holds_true(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

bool is_positive_at(const json::Value& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number_integer() &&
           (found->is_number_unsigned() ? found->get<std::uint64_t>() > 0 : found->get<std::int64_t>() > 0);
}

// The first valid journal's TUN index; nothing when there is none, or any
// journal is a failure (unreadable, not a journal, rejected, or differing
// from the first).
std::optional<std::uint32_t> journal_tun_interface_index() {
    auto paths = system_route::route_state_path();
    if (!paths) return std::nullopt;
    std::optional<system_route::RouteState> reference;
    for (const platform::Path& path : {paths->current, paths->legacy}) {
        auto text = system_route::read_route_journal_text(path);
        if (!text) return std::nullopt;
        if (!*text) continue;
        auto journal = system_route::read_route_state(**text);
        if (!journal || !system_route::validate_route_journal(*journal)) return std::nullopt;
        if (!reference) {
            reference = std::move(*journal);
        } else if (!(*reference == *journal)) {
            return std::nullopt;
        }
    }
    return reference ? reference->tun_interface_index : std::nullopt;
}

}  // namespace

void observe_filter_sets(json::Value& snapshot, std::vector<std::string>& collection_errors) {
    json::Value status;
    auto probed = kill_switch_cleanup::probe_wfp_policy_residue();
    if (!probed) {
        collection_errors.push_back("wfp: " + probed.error());
        status = failure_object(probed.error());
    } else {
        auto value = (is_clean(*probed) ? kill_switch_cleanup::WfpPolicyPresence{} : *probed).to_value();
        status = value ? std::move(*value) : failure_object(value.error());
    }
    json::Value rules = json::Value::array();
    if (holds_true(status, "enabled") || holds_true(status, "providerPresent") || holds_true(status, "sublayerPresent") ||
        is_positive_at(status, "managedFilterCount") || is_positive_at(status, "referencedFilterCount") ||
        is_positive_at(status, "filterCount") || is_positive_at(status, "unknownReferenceCount")) {
        rules.push_back({{"kind", "wfp"}, {"status", status}});
    }
    snapshot["wfpStatus"] = std::move(status);
    snapshot["firewallRules"] = std::move(rules);
}

void observe_system_proxy(json::Value& snapshot, std::vector<std::string>& collection_errors) {
    auto settings = system_proxy::read_system_proxy_settings();
    if (!settings) {
        collection_errors.push_back("system-proxy: " + settings.error());
        snapshot["systemProxy"] = failure_object(settings.error());
        return;
    }
    const bool server_present = settings->server && !text::trim(*settings->server).empty();
    snapshot["systemProxy"] = {
        {"enabled", settings->enabled},
        {"managed", settings->enabled && settings->server == std::string(system_proxy::kManagedProxyServer)},
        {"serverPresent", server_present}};
}

void observe_route_state(json::Value& snapshot, std::vector<std::string>& collection_errors) {
    json::Value route_state = system_route_legacy::build_legacy_preservation_section();
    if (!route_state.is_object() || !holds_true(route_state, "checked")) {
        collection_errors.push_back("route-state: observation unavailable");
    }
    snapshot["routeState"] = std::move(route_state);
    snapshot["managedTunInterfaceIndex"] = json::or_null(journal_tun_interface_index());
}

void observe_tun_alias(json::Value& snapshot, std::vector<std::string>& collection_errors) {
    std::string name(kDefaultTunName);
    bool defaulted = false;
    if (auto configured = kernel_process::read_tun_interface_name(); !configured) {
        defaulted = true;
        collection_errors.push_back("tun-alias: configured interface name unavailable; default observed");
    } else {
        name = std::move(*configured);
    }
    auto observation = system_route_native_tun::observe_tun_alias_native(name);
    if (defaulted) observation.observation_limited = true;
    if (observation.observation_limited || (observation.observation_error && !observation.observation_error->empty())) {
        collection_errors.push_back("tun-alias: native identity/configuration observation limited");
    }
    if (auto value = observation.to_value()) {
        snapshot["tunAliasObservation"] = std::move(*value);
    } else {
        collection_errors.push_back("tun-alias: observation serialization unavailable");
        snapshot["tunAliasObservation"] = {{"associationStatus", "limited"}, {"observationLimited", true}};
    }
}

void observe_tun_adapters_and_routes(json::Value& snapshot, const json::Value& native,
                                     std::vector<std::string>& collection_errors) {
    const ValueRefs entries = collect_json_item_refs(native, "tunAdapters");
    if (std::any_of(entries.begin(), entries.end(), [](const json::Value* entry) {
            return entry->is_object() && holds_true(*entry, "recoveryObservationLimited");
        })) {
        collection_errors.push_back("TUN identity/configuration readback unavailable");
    }
    const ValueRefs own = select_own_tun_adapters(entries);
    ValueRefs external;
    for (const json::Value* entry : entries) {
        if (std::none_of(own.begin(), own.end(), [entry](const json::Value* o) { return *o == *entry; })) {
            external.push_back(entry);
        }
    }
    snapshot["tunAdapters"] = copy_value_refs_to_array(own);
    snapshot["externalTunAdapters"] = copy_value_refs_to_array(external);
    for (const char* key : {"defaultRoutes", "defaultRoutesV6"}) {
        snapshot[key] = native.is_object() && native.contains(key) ? native.at(key) : json::Value::array();
    }
}

}  // namespace pyrrox::diagnostic_assembly
