// The derived values of the network topology section, read once from the
// after-connect native snapshot before its first check: the active adapters
// and the virtual ones that compete, the system DNS servers, the IPv4 default
// route candidates and their close-metric competition, and the proxy
// environment. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_sections {

// A gap of at most this between the two lowest effective metrics competes.
inline constexpr std::uint64_t kCompetingMetricGap = 5;

struct TopologyFacts {
    std::vector<json::Value> physical_adapters;
    std::vector<json::Value> virtual_adapters;
    std::vector<json::Value> other_virtual_adapters;  // neither the app's TUN nor loopback
    std::vector<std::string> dns_servers;
    std::vector<json::Value> competition_evidence;
    bool observation_limited = false;
    std::vector<json::Value> candidates;  // all, unfiltered, in snapshot order
    // Set when the kept candidates compete: all of them, by metric.
    std::optional<std::vector<json::Value>> competing_routes;
    std::uint64_t metric_diff = 0;
    json::Value proxy_environment;  // null when the key is absent
    bool has_proxy = false;
    bool collection_limited = false;
    const char* source_confidence = "medium";  // "high" for a native snapshot
};

TopologyFacts read_topology_facts(const json::Value& snapshot);

}  // namespace pyrrox::diagnostic_sections
