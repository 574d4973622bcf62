/*
 * Takes the destinations out of one kernel log line, drops those that are the node itself, and
 * adds the rest to the caller's tally. The targets come first because they decide whether anything
 * else may change; the time range, host tallies, outbound counters and samples follow in that
 * order. Matching works on a lower-cased copy, while tags are cut from the line as logged. A line
 * can count as a lookup and as a connection at once, but as an error of one kind only.
 */
#include "services/diagnostics/log_evidence/routing_line_analysis.h"

#include "services/diagnostics/log_evidence/line_classifiers.h"
#include "services/diagnostics/log_evidence/log_targets.h"
#include "services/diagnostics/log_evidence/log_terms.h"
#include "services/diagnostics/log_evidence/log_timestamps.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

struct RouteTags {
    std::optional<std::string> inbound, outbound;
};

// "[in -> out]" in the line's first bracket, else "taking detour [out]".
RouteTags route_tags(std::string_view line, std::string_view lower) {
    RouteTags tags;
    const std::size_t open = line.find('[');
    const std::size_t close = open == std::string_view::npos ? open : line.find(']', open + 1);
    if (close != std::string_view::npos) {
        const std::string_view inside = line.substr(open + 1, close - open - 1);
        // For "[socks -> proxy]" the arrow is at 6 of the inside, which gives "socks" and "proxy"
        // once trimmed. A bracket without an arrow falls through to the detour search.
        if (const std::size_t arrow = inside.find("->"); arrow != std::string_view::npos) {
            tags.inbound = std::string(text::trim(inside.substr(0, arrow)));
            tags.outbound = std::string(text::trim(inside.substr(arrow + 2)));
            return tags;
        }
    }
    constexpr std::string_view detour = "taking detour [";
    if (const std::size_t at = lower.find(detour); at != std::string_view::npos) {
        // The phrase is found in the lower-cased copy but the tag is cut from `line` at the same
        // offset, so lower-casing must keep every byte in its place.
        const std::size_t start = at + detour.size();
        if (const std::size_t end = line.find(']', start); end != std::string_view::npos)
            tags.outbound = std::string(text::trim(line.substr(start, end - start)));
    }
    return tags;
}

// The order decides: DoH text in the line wins over any tag, and the tag is tried before the
// fallback text. "proxy" has to be the whole tag, so "proxy-2" ends as "unknown" unless other text
// in the line matches.
std::string_view dns_path(std::string_view lower, std::string_view lower_outbound) {
    if (contains_any(lower, {"doh//", "dns-query"})) return "kernel-doh";
    if (lower_outbound == "dns-out") return "runtime-dns";
    if (lower_outbound.find("selected-proxy") != std::string_view::npos || lower_outbound == "proxy")
        return "runtime-remote";
    if (lower_outbound.find("direct") != std::string_view::npos ||
        lower.find("local-fallback") != std::string_view::npos)
        return "local-fallback";
    return "unknown";
}

json::Value text_or_null(const std::optional<std::string>& text) { return json::or_null(text); }

bool is_error_like(std::string_view lower) {
    // Asked first, so that a failure word in a benign line does not make it an error.
    if (is_benign_kernel_log_line_lower(lower)) return false;
    return classify_carrier_failure_line_lower(lower).has_value() ||
           contains_any_delimited(lower, {"failed", "failure", "rejected", "no such host", "connection refused"});
}

}  // namespace

void analyze_kernel_routing_lines(TrafficTargetRouteTally& tally, std::string_view source, std::string_view line,
                                  std::optional<std::string_view> domain, std::optional<std::string_view> ip,
                                  const LocalZone& zone) {
    const std::vector<LogLineTarget> targets = extract_log_line_targets(line);
    if (targets.empty()) return;

    std::vector<std::string> domains, addresses;
    for (const LogLineTarget& target : targets) {
        // The check runs per target: a line that names the node and another host still counts for
        // the other host.
        if (target_matches_node_connect_endpoint(target, domain, ip)) {
            ++tally.excluded_node_connect_hits;
            continue;
        }
        (target.is_ip ? addresses : domains).push_back(target.host);
    }
    if (domains.empty() && addresses.empty()) return;
    // The first domain and first address stand for the line in the samples; the tallies below take
    // every one.
    const std::optional<std::string> primary_domain =
        domains.empty() ? std::nullopt : std::optional<std::string>(domains.front());
    const std::optional<std::string> primary_address =
        addresses.empty() ? std::nullopt : std::optional<std::string>(addresses.front());

    // A line without a readable time still counts below and leaves the range as it was.
    if (auto at = kernel_log_line_timestamp_text(line, zone)) {
        ObservedTimeRange range{tally.first_observed_at, tally.last_observed_at};
        note_observed_time_range(range, *at, zone);
        tally.first_observed_at = std::move(range.first);
        tally.last_observed_at = std::move(range.last);
    }
    for (const std::string& name : domains) increment_text_tally(tally.ordinary_domains, name);
    for (const std::string& address : addresses) increment_text_tally(tally.ordinary_addresses, address);

    const std::string lower = lower_kernel_log_line(line);
    const RouteTags tags = route_tags(line, lower);
    const std::string lower_outbound = text::ascii_lower(tags.outbound.value_or(""));
    // The three tests are independent, so one tag can raise several counters: "direct-block" adds
    // to the direct and the blocked count.
    if (lower_outbound.find("selected-proxy") != std::string::npos || lower_outbound == "proxy")
        ++tally.proxy_route_count;
    if (lower_outbound.find("direct") != std::string::npos) ++tally.direct_route_count;
    if (contains_any(lower_outbound, {"block", "reject"})) ++tally.blocked_route_count;

    const std::string shown = redact_query_strings(line);
    const bool sniffed = lower.find("sniffed domain") != std::string::npos;
    // This is the line's first ordinary domain, not text parsed from behind the phrase.
    const std::optional<std::string> sniffed_domain = sniffed ? primary_domain : std::nullopt;
    // "dns" matches anywhere, even inside a tag such as "dns-out", so a routed connection with
    // that tag is a resolve line too.
    const bool resolve_line = contains_any(lower, {"resolved", "lookup ", "sniffed domain", "dns"});
    // " -> " needs its spaces here, while `route_tags` takes "a->b" as well.
    const bool route_line = contains_any(lower, {" accepted ", "taking detour", "tunneling request", " -> "});

    if (resolve_line) {
        ++tally.resolve_sample_count;
        // The count above is already raised, so the 17th resolve line adds to the count but not to
        // the samples.
        if (tally.resolve_samples.size() < routing_sample_limit) {
            json::Value resolved = json::Value::array();
            for (const std::string& address : addresses) resolved.push_back(address);
            tally.resolve_samples.push_back({{"source", source},
                                             {"targetDomain", text_or_null(primary_domain)},
                                             {"resolvedIps", std::move(resolved)},
                                             {"dnsPath", dns_path(lower, lower_outbound)},
                                             {"outboundTag", text_or_null(tags.outbound)},
                                             {"line", shown}});
        }
    }
    if (route_line) {
        ++tally.route_sample_count;
        if (tally.route_samples.size() < routing_sample_limit) {
            tally.route_samples.push_back({{"source", source},
                                           {"targetDomain", text_or_null(primary_domain)},
                                           {"targetIp", text_or_null(primary_address)},
                                           {"inboundTag", text_or_null(tags.inbound)},
                                           {"outboundTag", text_or_null(tags.outbound)},
                                           {"sniffedDomain", text_or_null(sniffed_domain)},
                                           {"line", shown}});
        }
    }
    if (!is_error_like(lower) || (!route_line && !resolve_line)) return;
    json::Value sample = {{"source", source},
                          {"targetDomain", text_or_null(primary_domain)},
                          {"targetIp", text_or_null(primary_address)},
                          {"line", shown}};
    // The route side wins for a line of both kinds, which keeps one failure from being counted
    // twice.
    if (route_line) {
        ++tally.route_error_like_count;
        if (tally.route_error_samples.size() < routing_error_sample_limit)
            tally.route_error_samples.push_back(std::move(sample));
    } else {
        ++tally.resolve_error_like_count;
        if (tally.resolve_error_samples.size() < routing_error_sample_limit)
            tally.resolve_error_samples.push_back(std::move(sample));
    }
}

}  // namespace pyrrox::diagnostic_log_evidence
