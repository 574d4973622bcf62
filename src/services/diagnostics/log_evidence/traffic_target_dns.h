// The traffic-target DNS summary: every distinct line of a captured kernel
// diagnostic logs report run through the routing line analysis with the
// node's own domain and pinned address excluded, and the tally written out as
// a resolve half and a route half. Pure; nothing fails.
#pragma once

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/log_evidence/log_line_text.h"
#include "services/diagnostics/log_evidence/routing_line_analysis.h"

namespace pyrrox::diagnostic_log_evidence {

inline constexpr std::size_t top_counts_limit = 16;
inline constexpr std::string_view traffic_target_dns_note =
    "trafficTargetDns is scoped to ordinary user traffic targets and is separated from nodeConnectDns.";

// The tail and media lines of "access", "error" and "process" (labels
// "access-tail", "access-media", ... "process-media"), each text analysed
// once under the first label that holds it. A node-connect state that is no
// object, or whose `domain` / `pinnedEndpointIp` is no text, excludes nothing
// (or only the other one).
TrafficTargetRouteTally analyze_traffic_target_routes(const json::Value& node_connect_state, const json::Value& report,
                                                      const LocalZone& zone = process_local_zone());

// The first 16 entries by count descending, equal counts by text in byte
// order: an array of {"value", "count"}.
json::Value top_counts_json(const TextTally& tally);

// The summary object of the runtime context's `nodeConnectState` and the
// report: "resolve", "route", the two exclusions (null when absent),
// "excludedNodeConnectHits" and the fixed "note".
json::Value summarize_traffic_target_dns(const json::Value& runtime_context, const json::Value& report,
                                         const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_log_evidence
