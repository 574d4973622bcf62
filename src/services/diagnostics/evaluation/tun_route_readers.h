// The snapshot and probe readers the public IP, takeover and topology sections
// share: the app TUN's interface indexes and the routes through it, the usable
// address of a public IP probe, the preferred route of a list and the
// snapshot's source. (The reachability, DNS error and DoH readers beside them
// are the public IP section's.) Pure; none fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_evaluation {

// The interface indexes of the snapshot's `tunAdapters` items whose first text
// among "Name", "name" is an app TUN name, in item order, repeats kept; an
// item without an index adds nothing.
std::vector<std::uint64_t> collect_app_tun_interface_indexes(const json::Value& snapshot);

// Whether the route's first text among "InterfaceAlias", "interfaceAlias" is
// an app TUN name, or its interface index is one of `tun_indexes`.
bool route_uses_app_tun(const json::Value& route, std::span<const std::uint64_t> tun_indexes);

// The canonical text of the probe's address (dotted decimal, or RFC 5952 with
// "::ffff:a.b.c.d" for a mapped one) when its `status` is exactly "ok" in any
// case and its `ip`, trimmed of Unicode white space, is a literal address.
std::optional<std::string> public_ip_from_probe(const json::Value& probe);

// The row of the smallest `read_route_metric`; only a strictly smaller metric
// replaces, so the earliest row wins a tie. None for an empty list.
std::optional<json::Value> select_lowest_metric_route(std::vector<json::Value> routes);

// Whether an item of `defaultRoutesV6` does not use the app TUN.
bool has_non_tun_ipv6_default_route(const json::Value& snapshot);

// The snapshot's `source` text (the empty one too), else "unknown".
std::string snapshot_source_or_unknown(const json::Value& snapshot);

}  // namespace pyrrox::diagnostic_evaluation
