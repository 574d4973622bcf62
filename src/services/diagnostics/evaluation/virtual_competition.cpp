/*
 * Counts, for each given adapter, the default routes, effective local routes and DNS servers in a
 * snapshot that point to it, and reports the adapters with at least one such match.
 * collect_virtual_adapter_competition prepares the DNS lists and route indexes once, then passes
 * them to observe for each adapter; observe_virtual_adapter_competition does the same for one
 * adapter with lists supplied by its caller. is_virtual_adapter_observation_incomplete is a
 * separate check that tells whether the snapshot held enough to rely on the counts. The DNS lists
 * are views into JSON strings, so the JSON must outlive them unchanged.
 */
#include "services/diagnostics/evaluation/virtual_competition.h"

#include <algorithm>
#include <cstdint>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::member_is_true;
using diagnostic_model::unsigned_integer_value;

namespace {

// The text elements of an array, borrowed.
void add_borrowed_texts(const json::Value& list, std::vector<std::string_view>& out) {
    if (!list.is_array()) return;
    for (const json::Value& element : list) {
        if (element.is_string()) out.emplace_back(element.get_ref<const std::string&>());
    }
}

// The interface index of each item of a default route list (none for an item
// that is not an object), read once per call and rescanned for each adapter.
using RouteIndexes = std::vector<std::optional<std::uint64_t>>;

// Items without an index keep an empty slot, which routes_through can never count because it
// compares with a filled optional.
RouteIndexes route_indexes(const json::Value& snapshot, std::string_view key) {
    RouteIndexes out;
    for (const json::Value& route : items_at(snapshot, key)) {
        out.push_back(route.is_object() ? read_interface_index(route) : std::nullopt);
    }
    return out;
}

struct DefaultRouteIndexes {
    RouteIndexes v4;
    RouteIndexes v6;

    explicit DefaultRouteIndexes(const json::Value& snapshot)
        : v4(route_indexes(snapshot, "defaultRoutes")), v6(route_indexes(snapshot, "defaultRoutesV6")) {}
};

std::uint64_t routes_through(const RouteIndexes& routes, std::uint64_t index) {
    return std::count(routes.begin(), routes.end(), std::optional<std::uint64_t>(index));
}

// Counts routes to a local address that leave through this adapter although the address belongs to
// another interface. For index 12, a route through 12 with local index 7 counts; one with local
// index 12, 0 or none does not.
std::uint64_t effective_local_routes_through(const json::Value& snapshot, std::uint64_t index) {
    const auto routes = items_at(snapshot, "localNetworkRoutes");
    return std::count_if(routes.begin(), routes.end(), [&](const json::Value& route) {
        if (!route.is_object() || unsigned_member(route, "routeInterfaceIndex") != index) return false;
        if (!member_is_true(route, "isEffectiveForLocalAddress")) return false;
        const auto local = unsigned_member(route, "localInterfaceIndex");
        return local && *local != 0 && *local != index;
    });
}

// False for text that is not an address, for the unspecified address and for loopback, so such
// servers never count as a DNS match.
bool is_routable_server(std::string_view text) {
    const auto address = ip::parse_address(text);
    if (!address || address->is_unspecified()) return false;
    if (address->family == ip::Family::V4) return (address->v4_value() >> 24) != 127;
    // Parsed once and kept for later calls. The dereference relies on "::1" being a valid literal.
    static const ip::Address kLoopback = *ip::parse_address("::1");
    return *address != kLoopback;
}

std::uint64_t reported_non_physical_dns(const json::Value& adapter, std::span<const std::string_view> system_dns,
                                        std::span<const std::string_view> physical_dns) {
    if (system_dns.empty()) return 0;
    const json::Value& servers = member_of(adapter, "dnsServers");
    if (!servers.is_array()) return 0;
    std::uint64_t count = 0;
    for (const json::Value& server : servers) {
        if (!server.is_string()) continue;
        const std::string& text = server.get_ref<const std::string&>();
        if (!is_routable_server(text)) continue;
        // Both lookups compare the text as written, not the parsed address, so two spellings of
        // one IPv6 address are different servers here.
        if (std::find(system_dns.begin(), system_dns.end(), text) == system_dns.end()) continue;
        // The binary search needs physical_dns sorted ascending; the system list is scanned
        // linearly and may be in any order.
        if (std::binary_search(physical_dns.begin(), physical_dns.end(), std::string_view(text))) continue;
        ++count;
    }
    return count;
}

std::optional<json::Value> observe(const json::Value& adapter, const json::Value& snapshot,
                                   const DefaultRouteIndexes& default_routes,
                                   std::span<const std::string_view> system_dns,
                                   std::span<const std::string_view> physical_dns) {
    if (!adapter.is_object()) return std::nullopt;
    const auto index = read_interface_index(adapter);
    // Without an index no route can be tied to the adapter, so it is dropped even if its DNS
    // servers would match.
    if (!index) return std::nullopt;
    const std::uint64_t v4 = routes_through(default_routes.v4, *index);
    const std::uint64_t v6 = routes_through(default_routes.v6, *index);
    const std::uint64_t local = effective_local_routes_through(snapshot, *index);
    const std::uint64_t dns = reported_non_physical_dns(adapter, system_dns, physical_dns);
    if (v4 == 0 && v6 == 0 && local == 0 && dns == 0) return std::nullopt;
    // The last two members are constants: the counts come from matching snapshot data, and nothing
    // here observes which resolver is used or who wrote a setting.
    return json::Value{{"interfaceIndex", *index},
                       {"ipv4DefaultRouteCount", v4},
                       {"ipv6DefaultRouteCount", v6},
                       {"effectiveLocalRouteCount", local},
                       {"reportedNonPhysicalDnsMatchCount", dns},
                       {"dnsResolverSelectionObserved", false},
                       {"writerAttribution", "not-established-by-configuration-match"}};
}

}  // namespace

// The caller must pass physical_dns sorted ascending. The route lists are read again on each call,
// so the collecting function below suits several adapters better.
std::optional<json::Value> observe_virtual_adapter_competition(const json::Value& adapter,
                                                               const json::Value& snapshot,
                                                               std::span<const std::string_view> system_dns,
                                                               std::span<const std::string_view> physical_dns) {
    return observe(adapter, snapshot, DefaultRouteIndexes(snapshot), system_dns, physical_dns);
}

std::vector<json::Value> collect_virtual_adapter_competition(const json::Value& snapshot,
                                                             std::span<const json::Value> adapters) {
    std::vector<std::string_view> physical_dns;
    for (const json::Value* physical : active_physical_adapter_entries(snapshot)) {
        add_borrowed_texts(member_of(*physical, "dnsServers"), physical_dns);
    }
    // Sorting is required by the binary search in reported_non_physical_dns; removing duplicates
    // only shortens the list. system_dns keeps its order because it is searched linearly.
    std::sort(physical_dns.begin(), physical_dns.end());
    physical_dns.erase(std::unique(physical_dns.begin(), physical_dns.end()), physical_dns.end());
    std::vector<std::string_view> system_dns;
    add_borrowed_texts(member_of(snapshot, "systemDnsServers"), system_dns);

    const DefaultRouteIndexes default_routes(snapshot);
    std::vector<json::Value> observations;
    for (const json::Value& adapter : adapters) {
        if (auto observation = observe(adapter, snapshot, default_routes, system_dns, physical_dns)) {
            observations.push_back(std::move(*observation));
        }
    }
    return observations;
}

// Tells a lack of competition from a lack of data. With no adapters to judge, nothing can be
// missing, so that case comes before the snapshot checks.
bool is_virtual_adapter_observation_incomplete(const json::Value& snapshot, std::span<const json::Value> adapters) {
    if (adapters.empty()) return false;
    if (snapshot_has_errors(snapshot) || !snapshot.is_object()) return true;
    // An empty array passes, since it says there are no such routes; a missing or mistyped list
    // leaves the default route counts unknown.
    if (!member_of(snapshot, "defaultRoutes").is_array() || !member_of(snapshot, "defaultRoutesV6").is_array()) {
        return true;
    }
    // Unlike the default route lists, this member may be absent without making the observation
    // incomplete.
    if (find_member(snapshot, "localNetworkRoutes") == nullptr) return false;
    for (const json::Value& route : items_at(snapshot, "localNetworkRoutes")) {
        if (!route.is_object() || !member_is_true(route, "isEffectiveForLocalAddress")) continue;
        const auto through = unsigned_member(route, "routeInterfaceIndex");
        // An effective route without a usable outgoing index could run through one of the
        // adapters, so it makes the result incomplete whichever adapters were given.
        if (!through || *through == 0) return true;
        const auto local = unsigned_member(route, "localInterfaceIndex");
        // With both indexes known, effective_local_routes_through can decide about the route, so
        // nothing is missing.
        if (local && *local != 0) continue;
        const bool via_adapter = std::any_of(adapters.begin(), adapters.end(), [&](const json::Value& adapter) {
            // The local side is unknown here, which matters only if the route leaves through a
            // given adapter. through holds a non-zero value by now, so an adapter without an index
            // cannot equal it.
            return adapter.is_object() && read_interface_index(adapter) == through;
        });
        if (via_adapter) return true;
    }
    return false;
}

}  // namespace pyrrox::diagnostic_evaluation
