// The routing line analysis: what one kernel log line says about ordinary
// (non-node) traffic, added to a tally: which destinations it names, how a
// lookup went (the DNS path), which outbound a connection took, which lines
// report failures, with a few redacted sample lines. Targets that are the
// node's own domain or pinned address are only counted as excluded hits.
// Pure apart from the tally it is given; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/log_evidence/log_line_text.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::size_t routing_sample_limit = 16;        // resolve and route samples each
inline constexpr std::size_t routing_error_sample_limit = 8;   // route and resolve error samples each

// The ordinary traffic targets of a set of kernel log lines. The counters go
// on once a sample list is full; maps are ordered by text.
struct TrafficTargetRouteTally {
    std::vector<json::Value> resolve_samples;
    std::vector<json::Value> resolve_error_samples;
    std::vector<json::Value> route_samples;
    std::vector<json::Value> route_error_samples;
    std::optional<std::string> first_observed_at;
    std::optional<std::string> last_observed_at;
    std::uint64_t resolve_sample_count = 0;
    std::uint64_t route_sample_count = 0;
    TextTally ordinary_domains;
    TextTally ordinary_addresses;
    std::uint64_t proxy_route_count = 0;
    std::uint64_t direct_route_count = 0;
    std::uint64_t blocked_route_count = 0;
    std::uint64_t route_error_like_count = 0;
    std::uint64_t resolve_error_like_count = 0;
    std::uint64_t excluded_node_connect_hits = 0;

    bool operator==(const TrafficTargetRouteTally&) const = default;
};

// Adds `line` (labelled `source`, e.g. "access-tail") to the tally. A line
// without a destination, or naming only the node (`domain` ignoring case and
// trailing dots, `ip` byte for byte), changes nothing but the excluded hits.
// Tags come from a first bracket "[in -> out]" or from "taking detour [out]";
// sing-box's "[<id> <age>]" gives none.
void analyze_kernel_routing_lines(TrafficTargetRouteTally& tally, std::string_view source, std::string_view line,
                                  std::optional<std::string_view> domain, std::optional<std::string_view> ip,
                                  const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_log_evidence
