// The routes a native system snapshot lists for each local network: those of
// one network, the one in effect, and the kind of interface it leaves
// through. Pure; none fails.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// The "localNetworkRoutes" items whose first text among "localNetworkCidr",
// "LocalNetworkCidr" equals `cidr` ignoring ASCII case (so of equal length:
// "10.0.0.0/8 " is another network). Copies, in order.
std::vector<json::Value> find_local_network_routes(const json::Value& snapshot, std::string_view cidr);

// Of those, the first effective for the local address, else the first exact
// local network route (paired flags), else none.
std::optional<json::Value> select_local_network_route(const json::Value& snapshot, std::string_view cidr);

// "missing" for none; "pyrroxTun" when the TUN flag is true, or, only without
// that flag, when the route's alias is an app TUN name; then "otherVirtual",
// "physical", else "unknown" (also for an entry that is not an object).
std::string_view classify_route_interface(const std::optional<json::Value>& route);

}  // namespace pyrrox::diagnostic_evaluation
