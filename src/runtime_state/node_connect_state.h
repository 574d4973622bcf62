// How the proxy node's address was obtained for the connection.
//
// `domain` is the node's host as the kernel configuration names it: a share
// link's IPv6 host keeps its brackets there. `resolvedIps`, `allResolvedIps`
// and `pinnedEndpointIp` carry plain addresses, IPv6 without brackets, as
// every address list of the runtime does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "runtime_state/dns_state.h"

namespace pyrrox::runtime_state {

struct NodeConnectState : json::RecordForms<NodeConnectState> {
    std::optional<std::string> resolution_owner;
    std::optional<std::string> node_id;
    std::optional<std::string> node_name;
    std::optional<std::string> domain;
    std::optional<std::string> domain_source;
    std::vector<std::string> resolved_ips;
    std::vector<std::string> all_resolved_ips;
    std::optional<std::string> pinned_endpoint_ip;
    std::optional<std::string> pinned_endpoint_source;
    std::optional<std::string> dns_server;
    std::optional<std::string> transport;
    std::optional<std::string> record_type;
    std::optional<std::uint32_t> ttl_seconds;
    std::optional<std::string> resolved_at;
    std::optional<std::string> confidence;
    bool dns_result_diverged = false;
    std::vector<DnsResolutionAttemptSample> per_server_results;
    bool cleanup_before_dns_plan = false;
    std::optional<std::string> cleanup_completed_at;
    bool base_network_captured_after_cleanup = false;
    std::vector<std::string> refresh_candidate_ips;
    std::optional<bool> refresh_contains_pinned_endpoint;
    bool refresh_changed_pinned_endpoint = false;
    bool route_protection_kept_pinned_ip = false;
    bool requires_controlled_reconnect = false;
    bool using_stale_results = false;
    std::optional<std::string> failure_reason;

    bool operator==(const NodeConnectState&) const = default;
    static const json::RecordSchema<NodeConnectState>& schema();
};

}  // namespace pyrrox::runtime_state
