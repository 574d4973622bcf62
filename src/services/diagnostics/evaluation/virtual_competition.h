// Which virtual adapters other than the app's TUN compete with the connection
// for the machine's routes and DNS, by configuration match only, and whether
// the snapshot lets that observation be complete. Callers pass the active
// virtual adapters without the app's TUN and loopback ones. Pure; none fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// One observation per competing adapter, in adapter order.
std::vector<json::Value> collect_virtual_adapter_competition(const json::Value& snapshot,
                                                             std::span<const json::Value> adapters);

// One adapter's observation: its "interfaceIndex", the IPv4 and IPv6 default
// routes through it, the effective local network routes through it whose
// local address sits on another interface, the system DNS servers it reports
// and no active physical adapter does (valid, neither loopback nor
// unspecified), "dnsResolverSelectionObserved" false and "writerAttribution"
// "not-established-by-configuration-match". None without an index or when
// the four counts are all 0. `physical_dns` is sorted.
std::optional<json::Value> observe_virtual_adapter_competition(const json::Value& adapter,
                                                               const json::Value& snapshot,
                                                               std::span<const std::string_view> system_dns,
                                                               std::span<const std::string_view> physical_dns);

// The first rule that applies: no adapters, complete; errors, a snapshot that
// is not an object, or a default route list that is no array, incomplete; no
// "localNetworkRoutes", complete; an effective local route without a routing
// interface, or one whose local interface is unknown while it leaves through
// one of the adapters, incomplete; else complete.
bool is_virtual_adapter_observation_incomplete(const json::Value& snapshot, std::span<const json::Value> adapters);

}  // namespace pyrrox::diagnostic_evaluation
