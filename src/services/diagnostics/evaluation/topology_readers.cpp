/*
 * Answers single questions about a run's configuration summary, probes and system snapshot,
 * preferring a ready-made member and deriving the answer from rawer members when that one yields
 * nothing. The functions are independent of each other and keep no state. Lists of adapters and
 * routes are returned as copies, so callers may filter or reorder them, as sort_routes_by_metric
 * does, without touching the snapshot.
 */
#include "services/diagnostics/evaluation/topology_readers.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::string_member;
using diagnostic_model::first_string_field;

namespace {

// Keeps "absent or not a boolean" apart from false, which routing_rule_flag needs to decide
// whether to look further.
std::optional<bool> bool_at(const json::Value& object, std::string_view key) {
    const json::Value* value = find_member(object, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::vector<json::Value> copies(std::span<const json::Value> items) { return {items.begin(), items.end()}; }

void add_texts(const json::Value& list, std::vector<std::string>& out) {
    if (!list.is_array()) return;
    for (const json::Value& element : list) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
}

}  // namespace

std::optional<bool> routing_rule_flag(const diagnostic_model::RunnerInput& input, std::string_view flag) {
    const json::Value& summary = input.sing_box_config_summary_after;
    if (!summary.is_object()) return std::nullopt;
    const json::Value& routing = member_of(summary, "routing");
    // The test is for presence, not truth: a false in `rulesStats` is returned even when
    // `ruleChecks` says true for the same flag.
    if (auto stats = bool_at(member_of(routing, "rulesStats"), flag)) return stats;
    return bool_at(member_of(routing, "ruleChecks"), flag);
}

bool public_ip_probe_completed(const json::Value& probe) {
    if (public_ip_from_probe(probe)) return true;
    const std::string* status = string_member(probe, "status");
    return status != nullptr && text::equals_ascii_ci(*status, "error");
}

std::vector<json::Value> collect_active_virtual_adapters(const json::Value& snapshot) {
    // An empty or unusable list falls through to the scan below, so it does not count as a
    // statement that there are no virtual adapters.
    if (const auto listed = items_at(snapshot, "activeVirtualAdapters"); !listed.empty()) return copies(listed);
    std::vector<json::Value> out;
    for (const json::Value& adapter : items_at(snapshot, "networkAdapters")) {
        // The capitalised key is listed first. An adapter with no status text is left out.
        auto status = first_string_field(adapter, {"Status", "status"});
        if (status && text::equals_ascii_ci(*status, "up") && member_is_true(adapter, "isVirtual")) {
            out.push_back(adapter);
        }
    }
    return out;
}

std::vector<json::Value> exclude_app_tun_and_loopback_adapters(std::span<const json::Value> adapters) {
    std::vector<json::Value> kept;
    for (const json::Value& adapter : adapters) {
        if (!is_app_tun_adapter(adapter) && !is_loopback_adapter(adapter)) kept.push_back(adapter);
    }
    return kept;
}

std::vector<std::string> collect_system_dns_servers(const json::Value& snapshot) {
    std::vector<std::string> servers;
    add_texts(member_of(snapshot, "systemDnsServers"), servers);
    // The test is on collected texts, so a listed array holding no strings, such as [null, 1],
    // also leads to the adapters.
    if (!servers.empty()) return servers;
    for (const json::Value* adapter : active_physical_adapter_entries(snapshot)) {
        add_texts(member_of(*adapter, "dnsServers"), servers);
    }
    std::sort(servers.begin(), servers.end());
    servers.erase(std::unique(servers.begin(), servers.end()), servers.end());
    return servers;
}

std::vector<json::Value> default_route_candidates_v4(const json::Value& snapshot) {
    // An empty candidate list is treated like a missing one and gives way to "defaultRoutes".
    if (const auto candidates = items_at(snapshot, "defaultRouteCandidatesV4"); !candidates.empty()) {
        return copies(candidates);
    }
    return copies(items_at(snapshot, "defaultRoutes"));
}

void sort_routes_by_metric(std::vector<json::Value>& routes) {
    // Pairs each metric with its original position, so the metric is read once per route and the
    // JSON values are not moved about during the sort. Metrics 50, 10, 50 give positions 1, 0, 2.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(routes.size());
    for (std::size_t i = 0; i < routes.size(); ++i) order.emplace_back(diagnostic_model::read_route_metric(routes[i]), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json::Value> sorted;
    sorted.reserve(routes.size());
    // Each position occurs once in the order, so no route is moved from twice. Reading a metric
    // from `routes` after this loop would see moved-from values.
    for (const auto& [metric, index] : order) sorted.push_back(std::move(routes[index]));
    routes = std::move(sorted);
}

}  // namespace pyrrox::diagnostic_evaluation
