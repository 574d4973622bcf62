/*
 * Gathers the kernel log lines of a report, drops repeated texts, feeds each remaining line to the
 * routing line analysis together with the node's own endpoint, and shapes the resulting tally into
 * JSON. The summary reads the connect state out of the runtime context once, so the exclusions it
 * reports and those the analysis works with come from the same value. The tally is what the lines
 * share: it is passed to the analysis for line after line and written out only when the last one
 * is through.
 */
#include "services/diagnostics/log_evidence/traffic_target_dns.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/report_members.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

// Owns its texts, so views made from it are good only as long as the object lives.
struct Exclusions {
    std::optional<std::string> domain, ip;
};

Exclusions exclusions_of(const json::Value& node_connect_state) {
    return {report_members::text(node_connect_state, "domain"),
            report_members::text(node_connect_state, "pinnedEndpointIp")};
}

// Starts from an explicit array, so that no samples come out as an empty list and not as null.
json::Value samples_array(const std::vector<json::Value>& samples) {
    json::Value out = json::Value::array();
    for (const json::Value& sample : samples) out.push_back(sample);
    return out;
}

}  // namespace

TrafficTargetRouteTally analyze_traffic_target_routes(const json::Value& node_connect_state, const json::Value& report,
                                                      const LocalZone& zone) {
    const Exclusions excluded = exclusions_of(node_connect_state);
    // Both views point into the strings `excluded` owns, which has to stay alive and unchanged
    // until the loops end.
    const std::optional<std::string_view> domain = excluded.domain;
    const std::optional<std::string_view> ip = excluded.ip;
    TrafficTargetRouteTally tally;
    // One set for all sources and both lists. The tail comes before the media lines in `lists`, so
    // a text found in both is counted under the tail label; a set per list would count it twice.
    std::set<std::string, std::less<>> seen;
    for (std::string_view name : kernel_log_source_names) {
        const std::pair<std::string, std::vector<std::string>> lists[] = {
            {std::string(name) + "-tail", collect_kernel_log_tail_lines(report, name)},
            {std::string(name) + "-media", collect_kernel_log_media_lines(report, name)}};
        for (const auto& [label, lines] : lists) {
            for (const std::string& line : lines) {
                // Whole texts are compared, so two lines that differ only in their time are both
                // analysed.
                if (!seen.insert(line).second) continue;
                analyze_kernel_routing_lines(tally, label, line, domain, ip, zone);
            }
        }
    }
    return tally;
}

json::Value top_counts_json(const TextTally& tally) {
    std::vector<std::pair<std::string_view, std::uint64_t>> entries(tally.begin(), tally.end());
    // The sort looks at counts alone and has to be stable: equal counts keep the order in which
    // the tally yields them. Counts a 3, b 5, c 3 come out as b, a, c; an unstable sort could swap
    // a and c.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Cut after sorting, so the smallest counts go: 20 entries leave 16. Without the test,
    // resizing would pad a shorter list with empty texts of count 0.
    if (entries.size() > top_counts_limit) entries.resize(top_counts_limit);
    json::Value out = json::Value::array();
    for (const auto& [value, count] : entries) out.push_back({{"value", value}, {"count", count}});
    return out;
}

json::Value summarize_traffic_target_dns(const json::Value& runtime_context, const json::Value& report,
                                         const LocalZone& zone) {
    const json::Value* found = report_members::find(runtime_context, "nodeConnectState");
    // A missing state becomes null, which excludes nothing, so the steps below need no case of
    // their own for it.
    const json::Value node_connect_state = found ? *found : json::Value(nullptr);
    const Exclusions excluded = exclusions_of(node_connect_state);
    const TrafficTargetRouteTally tally = analyze_traffic_target_routes(node_connect_state, report, zone);
    return {
        {"excludedNodeConnectDomain", json::or_null(excluded.domain)},
        {"excludedPinnedEndpointIp", json::or_null(excluded.ip)},
        {"excludedNodeConnectHits", tally.excluded_node_connect_hits},
        {"note", traffic_target_dns_note},
        {"resolve",
         {{"resolveSampleCount", tally.resolve_sample_count},
          {"resolveErrorLikeCount", tally.resolve_error_like_count},
          {"ordinaryDomainTop", top_counts_json(tally.ordinary_domains)},
          {"ordinaryIpTop", top_counts_json(tally.ordinary_addresses)},
          {"samples", samples_array(tally.resolve_samples)},
          {"errorSamples", samples_array(tally.resolve_error_samples)}}},
        {"route",
         {{"routeSampleCount", tally.route_sample_count},
          {"proxyRouteCount", tally.proxy_route_count},
          {"directRouteCount", tally.direct_route_count},
          {"blockedRouteCount", tally.blocked_route_count},
          {"errorLikeCount", tally.route_error_like_count},
          {"firstObservedAt", json::or_null(tally.first_observed_at)},
          {"lastObservedAt", json::or_null(tally.last_observed_at)},
          {"samples", samples_array(tally.route_samples)},
          {"errorSamples", samples_array(tally.route_error_samples)}}},
    };
}

}  // namespace pyrrox::diagnostic_log_evidence
