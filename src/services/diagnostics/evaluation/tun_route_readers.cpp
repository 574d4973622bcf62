/*
 * Reads adapter rows, route rows and probe results out of JSON values for the other evaluation
 * sections. App TUN names are first turned into interface indexes, and route_uses_app_tun then
 * takes that list, so a route can be tied to the app TUN by alias or by number.
 * has_non_tun_ipv6_default_route runs both steps on one snapshot. The remaining readers stand
 * alone, and no state is kept between calls.
 */
#include "services/diagnostics/evaluation/tun_route_readers.h"

#include <algorithm>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::string_member;
using diagnostic_model::first_string_field;

std::vector<std::uint64_t> collect_app_tun_interface_indexes(const json::Value& snapshot) {
    std::vector<std::uint64_t> indexes;
    for (const json::Value& adapter : items_at(snapshot, "tunAdapters")) {
        auto name = first_string_field(adapter, {"Name", "name"});
        if (!name || !is_app_tun_name(*name)) continue;
        if (auto index = read_interface_index(adapter)) indexes.push_back(*index);
    }
    return indexes;
}

bool route_uses_app_tun(const json::Value& route, std::span<const std::uint64_t> tun_indexes) {
    auto alias = first_string_field(route, {"InterfaceAlias", "interfaceAlias"});
    if (alias && is_app_tun_name(*alias)) return true;
    auto index = read_interface_index(route);
    // Reached also when an alias is present but is not an app TUN name, so a matching index still
    // decides. A route without an index never matches.
    return index && std::find(tun_indexes.begin(), tun_indexes.end(), *index) != tun_indexes.end();
}

std::optional<std::string> public_ip_from_probe(const json::Value& probe) {
    const std::string* status = string_member(probe, "status");
    if (status == nullptr || !text::equals_ascii_ci(*status, "ok")) return std::nullopt;
    const std::string* ip = string_member(probe, "ip");
    if (ip == nullptr) return std::nullopt;
    auto address = ip::parse_address(text::trim(*ip));
    if (!address) return std::nullopt;
    // Formatting the parsed address gives different spellings one text: " 2001:DB8:0::1 " becomes
    // "2001:db8::1".
    return ip::format_address(*address);
}

std::optional<json::Value> select_lowest_metric_route(std::vector<json::Value> routes) {
    if (routes.empty()) return std::nullopt;
    std::size_t best = 0;
    std::uint64_t best_metric = diagnostic_model::read_route_metric(routes[0]);
    for (std::size_t i = 1; i < routes.size(); ++i) {
        const std::uint64_t metric = diagnostic_model::read_route_metric(routes[i]);
        // With metrics 25, 5, 5 the second row is taken at 5 and the third leaves it in place.
        if (metric < best_metric) {
            best = i;
            best_metric = metric;
        }
    }
    return std::move(routes[best]);
}

bool has_non_tun_ipv6_default_route(const json::Value& snapshot) {
    const auto tun_indexes = collect_app_tun_interface_indexes(snapshot);
    const auto routes = items_at(snapshot, "defaultRoutesV6");
    // An empty route list gives false. With no app TUN adapter the index list is empty, and only
    // an alias can then exempt a route.
    return std::any_of(routes.begin(), routes.end(),
                       [&](const json::Value& route) { return !route_uses_app_tun(route, tun_indexes); });
}

std::string snapshot_source_or_unknown(const json::Value& snapshot) {
    const std::string* source = string_member(snapshot, "source");
    return source != nullptr ? *source : std::string("unknown");
}

}  // namespace pyrrox::diagnostic_evaluation
