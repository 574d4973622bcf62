// The members of the diagnostic system snapshot that tell whether the network
// still carries state the client owns or once owned: the kill-switch filter
// sets, the system proxy, the route journal and its TUN index, the TUN alias,
// the TUN adapters of the native snapshot and its default routes. Read-only.
#pragma once

#include <string>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_assembly {

// "wfpStatus" and "firewallRules".
void observe_filter_sets(json::Value& snapshot, std::vector<std::string>& collection_errors);
// "systemProxy".
void observe_system_proxy(json::Value& snapshot, std::vector<std::string>& collection_errors);
// "routeState", then the route journals' "managedTunInterfaceIndex".
void observe_route_state(json::Value& snapshot, std::vector<std::string>& collection_errors);
// "tunAliasObservation".
void observe_tun_alias(json::Value& snapshot, std::vector<std::string>& collection_errors);
// "tunAdapters", "externalTunAdapters", "defaultRoutes" and "defaultRoutesV6"
// from the native snapshot.
void observe_tun_adapters_and_routes(json::Value& snapshot, const json::Value& native,
                                     std::vector<std::string>& collection_errors);

}  // namespace pyrrox::diagnostic_assembly
