// The observation rows of a report: each element of a list of processes,
// ports, TCP endpoints, local networks, adapters or routes becomes one object
// with exactly its kind's keys, holding only numbers that describe routing and
// ownership, booleans, presence flags and counts. Addresses, names, paths,
// CIDR texts and process ids never survive. One output per element, in order,
// no cap; the input is left as it was.
#pragma once

#include <span>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evidence {

using Elements = std::span<const json::Value>;

// Each returns a JSON array of one object per element; an element that is not
// an object gives the row of defaults (false, 0, null), except for the TUN
// adapter rows, where it gives the unsupported-collection marker.

// pidPresent, stillActive, executablePathPresent, processCreationTimePresent,
// tcpListenerCount, tcpConnectionCount, kernelKind.
json::Value normalize_process_rows(Elements elements);
// localAddressPresent, localPort, owningPidPresent (camelCase first).
json::Value normalize_tcp_listener_rows(Elements elements);
// remoteAddressPresent, remotePort, state (the numeric TCP state only).
json::Value normalize_tcp_connection_rows(Elements elements);
// port, kind, listening, pyrroxOwned and the five owner counts.
json::Value normalize_port_owner_rows(Elements elements);
// The 16 keys of a route serving a local network (camelCase first).
json::Value normalize_local_network_route_rows(Elements elements);
// The 8 keys of a local IPv4 network (camelCase first).
json::Value normalize_local_network_rows(Elements elements);
// The 8 keys of a TUN adapter (PascalCase first).
json::Value normalize_tun_adapter_rows(Elements elements);
// interfaceIndex, interfaceAliasPresent, nextHopPresent, routeMetric,
// interfaceMetric and effectiveMetric, always a number (PascalCase first).
json::Value normalize_route_rows(Elements elements);
// The 17 keys of a network adapter (PascalCase first where two forms exist).
json::Value normalize_adapter_rows(Elements elements);

}  // namespace pyrrox::diagnostic_evidence
