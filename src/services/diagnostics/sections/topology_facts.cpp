#include "services/diagnostics/sections/topology_facts.h"

#include <algorithm>
#include <set>
#include <span>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/virtual_competition.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_sections {

namespace ev = diagnostic_evaluation;

namespace {

// Candidates through the app's TUN or a virtual adapter drop out; one without
// an index stays unless its alias names the TUN.
std::vector<json::Value> keep_non_tun_candidates(const std::vector<json::Value>& candidates,
                                                 std::span<const std::uint64_t> tun_indexes,
                                                 const std::set<std::uint64_t>& virtual_indexes) {
    std::vector<json::Value> kept;
    for (const json::Value& route : candidates) {
        if (ev::route_uses_app_tun(route, tun_indexes)) continue;
        const auto index = ev::read_interface_index(route);
        if (index && virtual_indexes.count(*index) != 0) continue;
        kept.push_back(route);
    }
    return kept;
}

bool is_collection_limited(const json::Value& snapshot) {
    const json::Value* environment = diagnostic_lookups::find_member(snapshot, "proxyEnvironment");
    if (environment == nullptr) return true;
    if (diagnostic_lookups::string_member(ev::member_of(*environment, "winInet"), "collectionError")) return true;
    if (diagnostic_lookups::string_member(ev::member_of(*environment, "winHttp"), "collectionError")) return true;
    return !ev::items_at(*environment, "collectionWarnings").empty();
}

}  // namespace

TopologyFacts read_topology_facts(const json::Value& snapshot) {
    TopologyFacts facts;
    facts.physical_adapters = ev::collect_active_physical_adapters(snapshot);
    facts.virtual_adapters = ev::collect_active_virtual_adapters(snapshot);
    facts.other_virtual_adapters = ev::exclude_app_tun_and_loopback_adapters(facts.virtual_adapters);
    facts.dns_servers = ev::collect_system_dns_servers(snapshot);
    facts.competition_evidence = ev::collect_virtual_adapter_competition(snapshot, facts.other_virtual_adapters);
    facts.observation_limited = ev::is_virtual_adapter_observation_incomplete(snapshot, facts.other_virtual_adapters);

    const std::vector<std::uint64_t> tun_indexes = ev::collect_app_tun_interface_indexes(snapshot);
    std::set<std::uint64_t> virtual_indexes;
    for (const json::Value& adapter : facts.virtual_adapters) {
        if (const auto index = ev::read_interface_index(adapter)) virtual_indexes.insert(*index);
    }
    facts.candidates = ev::default_route_candidates_v4(snapshot);
    std::vector<json::Value> kept = keep_non_tun_candidates(facts.candidates, tun_indexes, virtual_indexes);
    if (kept.size() >= 2) {
        ev::sort_routes_by_metric(kept);
        const std::uint64_t gap =
            diagnostic_model::read_route_metric(kept[1]) - diagnostic_model::read_route_metric(kept[0]);
        if (gap <= kCompetingMetricGap) {
            facts.metric_diff = gap;
            facts.competing_routes = std::move(kept);
        }
    }

    facts.has_proxy = ev::has_proxy_environment_settings(snapshot);
    facts.collection_limited = is_collection_limited(snapshot);
    facts.proxy_environment = json::member_or_null(snapshot, "proxyEnvironment");
    facts.source_confidence =
        text::equals_ascii_ci(ev::snapshot_source_or_unknown(snapshot), "nativeWindowsApi") ? "high" : "medium";
    return facts;
}

}  // namespace pyrrox::diagnostic_sections
