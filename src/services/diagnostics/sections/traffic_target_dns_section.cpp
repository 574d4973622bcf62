/*
 * Builds two checks, one on lookups and one on routes, from a single analysis of the captured
 * kernel logs. build_traffic_target_dns_section fills a TrafficFacts once, and resolve_check and
 * route_check then only read it, so both report the same window, exclusions and tally. Each check
 * takes its status from status_of but picks its message, category and confidence itself. The facts
 * must be complete before the first check is built.
 */
#include "services/diagnostics/sections/traffic_target_dns_section.h"

#include <string_view>
#include <utility>
#include <vector>

#include "services/diagnostics/log_evidence/log_sources.h"
#include "services/diagnostics/log_evidence/traffic_target_dns.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/node_lookups.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_log_evidence::TrafficTargetRouteTally;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Given as the evidence source of both checks, so their annotations stay in step.
constexpr std::string_view kLogEvidenceSource = "xrayDiagnosticLogs";
// Both notes travel inside the details, so a reader of the report sees there how the samples may
// be used.
constexpr std::string_view kResolveNote =
    "These samples are ordinary traffic targets. They must not be used as evidence for node-connect DNS isolation.";
constexpr std::string_view kRouteNote =
    "These route samples describe user traffic targets and outlet/runtime behavior, not the node connection "
    "domain. Resolve-only errors are reported separately and are excluded from errorLikeCount.";

// What both checks share.
struct TrafficFacts {
    // Says whether the logs were captured at all. It caps the status at limited, but it does not
    // stop the analysis from running or the counts from being reported.
    bool captured = false;
    // True as soon as one of the three log sources was cut to its scan window, so low counts may
    // not cover the whole run.
    bool tail_window_limited = false;
    // The domain and the address of the node-connect state handed to the analysis, or null when
    // the state has no such text. They are reported so that a reader can see what the exclusion
    // was based on.
    json::Value excluded_domain;
    json::Value excluded_address;
    TrafficTargetRouteTally tally;
};

json::Value state_text_or_null(const json::Value& state, std::string_view key) {
    const std::string* value = diagnostic_lookups::string_member(state, key);
    return value != nullptr ? json::Value(*value) : json::Value(nullptr);
}

// Starts from an explicit array, so an empty list is reported as [] and not as null.
json::Value samples(const std::vector<json::Value>& list) {
    json::Value out = json::Value::array();
    for (const json::Value& sample : list) out.push_back(sample);
    return out;
}

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// Not captured: limited; else warn on errors, limited without samples, pass.
DiagnosticStatus status_of(bool captured, std::uint64_t errors, std::uint64_t sample_count) {
    // Comes first, so errors counted without a capture still give limited and not a warning.
    if (!captured) return DiagnosticStatus::Limited;
    // With a capture, 2 errors among 5 samples warn, 0 among 5 pass, and 0 among 0 are limited,
    // since an empty window proves nothing either way.
    if (errors > 0) return DiagnosticStatus::Warn;
    return sample_count == 0 ? DiagnosticStatus::Limited : DiagnosticStatus::Pass;
}

// The message follows the counts and ignores the capture flag. Without a capture and with zero
// counts, the check is therefore limited and says that no samples were visible.
DiagnosticCheckResult resolve_check(const TrafficFacts& facts) {
    const TrafficTargetRouteTally& tally = facts.tally;
    const std::uint64_t errors = tally.resolve_error_like_count;
    const char* message = errors > 0 ? "Ordinary target DNS-like samples include lookup/timeout/failure-like patterns"
                          : tally.resolve_sample_count == 0
                              ? "No ordinary target DNS-like samples were visible in the captured Kernel log window"
                              : "Ordinary target DNS-like samples were captured separately from node-connect DNS";
    json::Value details = {
        {"captured", facts.captured},
        {"tailWindowLimited", facts.tail_window_limited},
        {"resolveSampleCount", tally.resolve_sample_count},
        {"resolveErrorLikeCount", errors},
        {"ordinaryDomainTop", diagnostic_log_evidence::top_counts_json(tally.ordinary_domains)},
        {"ordinaryIpTop", diagnostic_log_evidence::top_counts_json(tally.ordinary_addresses)},
        {"samples", samples(tally.resolve_samples)},
        {"errorSamples", samples(tally.resolve_error_samples)},
        {"excludedNodeConnectDomain", facts.excluded_domain},
        {"excludedPinnedEndpointIp", facts.excluded_address},
        {"excludedNodeConnectHits", tally.excluded_node_connect_hits},
        {"note", kResolveNote},
    };
    // Errors make this runtime evidence with high confidence, whatever the capture flag says.
    // Without errors the check tells only what could be observed: medium confidence with a
    // capture, low without.
    const bool runtime = errors > 0;
    return DiagnosticCheckResult::make(
        "trafficTargetDns.resolve", status_of(facts.captured, errors, tally.resolve_sample_count), message,
        diagnostic_model::annotate_check_details(std::move(details), runtime ? "runtime" : "observability",
                                                 runtime ? "high" : facts.captured ? "medium" : "low",
                                                 kLogEvidenceSource));
}

// Has the shape of resolve_check but judges by the route counters. A lookup error therefore never
// changes this status.
DiagnosticCheckResult route_check(const TrafficFacts& facts) {
    const TrafficTargetRouteTally& tally = facts.tally;
    const std::uint64_t errors = tally.route_error_like_count;
    const char* message = errors > 0 ? "Ordinary target route samples include reset/timeout/failure-like patterns"
                          : tally.route_sample_count == 0
                              ? "No ordinary target route samples were visible in the captured Kernel log window"
                              : "Ordinary target route samples were captured separately from node-connect route "
                                "protection";
    // resolveErrorLikeCount is repeated here for comparison only; errorLikeCount holds the route
    // errors alone. The two observation times are null when the tally has none.
    json::Value details = {
        {"captured", facts.captured},
        {"tailWindowLimited", facts.tail_window_limited},
        {"routeSampleCount", tally.route_sample_count},
        {"proxyRouteCount", tally.proxy_route_count},
        {"directRouteCount", tally.direct_route_count},
        {"blockedRouteCount", tally.blocked_route_count},
        {"errorLikeCount", errors},
        {"resolveErrorLikeCount", tally.resolve_error_like_count},
        {"firstObservedAt", text_or_null(tally.first_observed_at)},
        {"lastObservedAt", text_or_null(tally.last_observed_at)},
        {"samples", samples(tally.route_samples)},
        {"errorSamples", samples(tally.route_error_samples)},
        {"excludedNodeConnectDomain", facts.excluded_domain},
        {"excludedPinnedEndpointIp", facts.excluded_address},
        {"excludedNodeConnectHits", tally.excluded_node_connect_hits},
        {"note", kRouteNote},
    };
    // Confidence depends here on the number of route samples alone, high from the first one on,
    // and neither on the errors nor on the capture flag. Resolve_check weighs those two instead,
    // so the same logs can give the two checks different confidence.
    return DiagnosticCheckResult::make(
        "trafficTargetDns.route", status_of(facts.captured, errors, tally.route_sample_count), message,
        diagnostic_model::annotate_check_details(std::move(details), errors > 0 ? "runtime" : "observability",
                                                 tally.route_sample_count == 0 ? "medium" : "high", kLogEvidenceSource));
}

}  // namespace

diagnostic_model::DiagnosticSection build_traffic_target_dns_section(const diagnostic_model::RunnerInput& input,
                                                                     const Clock& clock) {
    const auto start = clock.steady_now();
    const json::Value& logs = input.sing_box_diagnostic_logs;
    TrafficFacts facts;
    facts.captured = diagnostic_lookups::member_is_true(logs, "captured");
    // One limited source settles the flag for the whole section, so the loop stops at the first.
    for (std::string_view source : {"access", "error", "process"}) {
        if (diagnostic_log_evidence::is_kernel_log_scan_window_limited(logs, source)) {
            facts.tail_window_limited = true;
            break;
        }
    }
    // The same state goes into the analysis and into the two excluded fields. Selecting it again
    // for the fields could report an exclusion that the tally did not use.
    const json::Value state = diagnostic_lookups::select_node_connect_state(input);
    facts.tally = diagnostic_log_evidence::analyze_traffic_target_routes(state, logs);
    facts.excluded_domain = state_text_or_null(state, "domain");
    facts.excluded_address = state_text_or_null(state, "pinnedEndpointIp");

    // The order of the two pushes is the order of the checks in the section.
    std::vector<DiagnosticCheckResult> items;
    items.push_back(resolve_check(facts));
    items.push_back(route_check(facts));
    return diagnostic_model::DiagnosticSection::make(kTrafficTargetDnsSectionKey, kTrafficTargetDnsSectionTitle,
                                                     start, std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
