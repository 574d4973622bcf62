#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/perf/counters.h"
#include "services/network/kill_switch_cleanup/wfp_policy.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

namespace wfp = platform::wfp;
using perf::CounterSlot;

bool is_absent_status(std::uint32_t status) {
    return status == wfp::kFwpEProviderNotFound || status == wfp::kFwpESublayerNotFound || status == wfp::kFwpENotFound;
}

// Whether the object of `key` exists, through a by-key lookup whose object is freed at once.
template <class Object>
Result<bool> object_present(const char* function, CounterSlot slot,
                            std::uint32_t (*get)(wfp::EngineHandle, const Guid&, Object**), wfp::EngineHandle engine,
                            const Guid& key) {
    auto timer = perf::start_perf_timer(slot);
    Object* object = nullptr;
    std::uint32_t status = get(engine, key, &object);
    if (status == 0) {
        wfp::fwpm_free_memory0(&object);
        perf::record_perf_counter_success(timer);
        return true;
    }
    if (is_absent_status(status)) {
        perf::record_perf_counter_success(timer);
        return false;
    }
    perf::record_perf_counter_failure(timer);
    return fail(wfp_status_text(function, status));
}

void sort_unique(std::vector<ip::Address>& addresses) {
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

Result<WfpPolicyPresence> query(wfp::EngineHandle engine) {
    auto provider = object_present("FwpmProviderGetByKey0", CounterSlot::WfpProviderGet, &wfp::fwpm_provider_get_by_key0,
                                   engine, kKillSwitchProviderKey);
    if (!provider) return provider.failure();
    auto sublayer = object_present("FwpmSubLayerGetByKey0", CounterSlot::WfpSublayerGet,
                                   &wfp::fwpm_sub_layer_get_by_key0, engine, kKillSwitchSublayerKey);
    if (!sublayer) return sublayer.failure();
    std::vector<ManagedWfpFilter> filters;
    if (*provider) {
        auto listed = inventory_wfp_filters(engine);
        if (!listed) return listed.failure();
        filters = std::move(*listed);
    }
    std::vector<WfpFilterReference> references;
    if (*sublayer) {
        auto listed = inventory_wfp_sublayer_references(engine);
        if (!listed) return listed.failure();
        references = std::move(*listed);
    }
    WfpPolicyPresence presence;
    presence.provider_present = *provider;
    presence.sublayer_present = *sublayer;
    const WfpReferenceSummary summary = summarize_wfp_references(references);
    presence.filter_count = summary.managed;
    presence.managed_filter_count = summary.managed;
    presence.referenced_filter_count = summary.referenced;
    presence.unknown_reference_count = summary.unrecognised;
    for (const auto& filter : filters) {
        if (filter.is_block && !filter.disabled) (filter.is_ipv6 ? presence.has_ipv6_block : presence.has_ipv4_block) = true;
        presence.exact_remote_ips.insert(presence.exact_remote_ips.end(), filter.remote_addresses.begin(),
                                         filter.remote_addresses.end());
        presence.runtime_node_ips.insert(presence.runtime_node_ips.end(), filter.runtime_node_addresses.begin(),
                                         filter.runtime_node_addresses.end());
    }
    presence.enabled = presence.has_ipv4_block && presence.has_ipv6_block;
    sort_unique(presence.exact_remote_ips);
    sort_unique(presence.runtime_node_ips);
    return presence;
}

// The record as a JSON object of either kind: `ordered_json` keeps the
// declaration order, `json::Value` sorts the keys.
template <class J>
J presence_json(const WfpPolicyPresence& p) {
    auto texts = [](const std::vector<ip::Address>& addresses) {
        auto list = J::array();
        for (const auto& a : addresses) list.push_back(ip::format_address(a));
        return list;
    };
    return J{
        {"enabled", p.enabled},
        {"providerPresent", p.provider_present},
        {"sublayerPresent", p.sublayer_present},
        {"filterCount", p.filter_count},
        {"managedFilterCount", p.managed_filter_count},
        {"referencedFilterCount", p.referenced_filter_count},
        {"unknownReferenceCount", p.unknown_reference_count},
        {"hasIpv4Block", p.has_ipv4_block},
        {"hasIpv6Block", p.has_ipv6_block},
        {"exactRemoteIps", texts(p.exact_remote_ips)},
        {"runtimeNodeIps", texts(p.runtime_node_ips)},
    };
}

}  // namespace

Result<WfpPolicyPresence> query_wfp_policy_presence() {
    auto timer = perf::start_perf_timer(CounterSlot::WfpPolicyQuery);
    auto engine = open_wfp_engine();
    Result<WfpPolicyPresence> outcome = engine ? query(engine->handle()) : Result<WfpPolicyPresence>(engine.failure());
    if (outcome) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    return outcome;
}

std::string serialize_wfp_policy_presence(const WfpPolicyPresence& p) {
    return presence_json<nlohmann::ordered_json>(p).dump();
}

Result<json::Value> WfpPolicyPresence::to_value() const { return presence_json<json::Value>(*this); }

}  // namespace pyrrox::kill_switch_cleanup
