/*
 * Looks up a snapshot's routes for one network and names the kind of interface a route uses. Both
 * lookups share one walk over the listed routes and differ in what they keep and when they stop;
 * the classifier takes the optional route that the selection returns, including none.
 */
#include "services/diagnostics/evaluation/local_network_routes.h"

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

namespace {

using diagnostic_model::first_string_field;

// Visits only the matching routes, in snapshot order, until `visit` returns false. A route without
// a network text is skipped.
template <class Visit>
void for_each_route_of(const json::Value& snapshot, std::string_view cidr, Visit visit) {
    for (const json::Value& route : items_at(snapshot, "localNetworkRoutes")) {
        auto network = first_string_field(route, {"localNetworkCidr", "LocalNetworkCidr"});
        if (network && text::equals_ascii_ci(*network, cidr) && !visit(route)) return;
    }
}

}  // namespace

std::vector<json::Value> find_local_network_routes(const json::Value& snapshot, std::string_view cidr) {
    std::vector<json::Value> out;
    for_each_route_of(snapshot, cidr, [&](const json::Value& route) {
        out.push_back(route);
        return true;
    });
    return out;
}

std::optional<json::Value> select_local_network_route(const json::Value& snapshot, std::string_view cidr) {
    // Pointers to the listed routes, so nothing is copied until one is chosen.
    const json::Value* effective = nullptr;
    const json::Value* exact = nullptr;
    for_each_route_of(snapshot, cidr, [&](const json::Value& route) {
        // An effective route ends the walk, even if an exact one was seen before. With an exact
        // route first and an effective one third, the third is returned.
        if (paired_flag_is_true(route, "isEffectiveForLocalAddress", "IsEffectiveForLocalAddress")) {
            effective = &route;
            return false;
        }
        // The null test keeps the first exact route when several are listed.
        if (exact == nullptr && paired_flag_is_true(route, "isExactLocalNetworkRoute", "IsExactLocalNetworkRoute")) {
            exact = &route;
        }
        return true;
    });
    if (effective != nullptr) return *effective;
    if (exact != nullptr) return *exact;
    return std::nullopt;
}

std::string_view classify_route_interface(const std::optional<json::Value>& route) {
    if (!route) return "missing";
    if (!route->is_object()) return "unknown";
    const auto tun = read_paired_flag(*route, "routeInterfaceIsPyrroxTun", "RouteInterfaceIsPyrroxTun");
    if (tun == true) return "pyrroxTun";
    // The name is consulted only when the flag is absent. An explicit false is final: a route with
    // an app TUN name then goes on to the virtual and physical flags.
    if (!tun) {
        auto alias = first_string_field(*route, {"routeInterfaceAlias", "RouteInterfaceAlias"});
        if (alias && is_app_tun_name(*alias)) return "pyrroxTun";
    }
    // Asked before the physical flag, so a route carrying both is "otherVirtual".
    if (paired_flag_is_true(*route, "routeInterfaceIsVirtual", "RouteInterfaceIsVirtual")) return "otherVirtual";
    if (paired_flag_is_true(*route, "routeInterfaceIsActivePhysical", "RouteInterfaceIsActivePhysical")) {
        return "physical";
    }
    return "unknown";
}

}  // namespace pyrrox::diagnostic_evaluation
