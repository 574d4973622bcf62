/*
 * Evaluates a fixed set of yes-or-no predicates over an ordered rule list and reports whether a
 * match exists, where the first one is, or how many there are. The predicates are built from small
 * member readers that treat a missing or mistyped member as no match. Rules must use the camelCase
 * keys, which legacy rules have already and kernel rules get by normalisation. The first-match
 * indices are kept until the end, where they decide whether the DNS rules stand in a working
 * order.
 */
#include "services/diagnostics/config_summary/rule_checks.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/rule_helpers.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::covers_local_cidrs;
using diagnostic_lookups::find_member;
using diagnostic_lookups::is_dns_in_to_proxy_rule;
using diagnostic_lookups::member_is_true;
using diagnostic_lookups::rule_list_contains_ignore_case;
using diagnostic_lookups::rule_names_rule_set;
using diagnostic_lookups::string_member;

using Rules = std::span<const json::Value>;

// The outbound tag is a string equal to `tag` ignoring case.
bool goes_to(const json::Value& rule, std::string_view tag) {
    const std::string* outbound = string_member(rule, "outboundTag");
    return outbound != nullptr && text::equals_ascii_ci(*outbound, tag);
}

// Whether the member read as a string list has an element that `test` accepts.
template <class Test>
bool any_listed(const json::Value& rule, std::string_view key, Test test) {
    // A lone string counts as a list of one, and non-string elements are skipped. A missing member
    // or one of any other type lists nothing.
    const json::Value* value = find_member(rule, key);
    if (value == nullptr) return false;
    if (value->is_string()) return test(value->get_ref<const std::string&>());
    if (!value->is_array()) return false;
    for (const json::Value& element : *value) {
        if (element.is_string() && test(element.get_ref<const std::string&>())) return true;
    }
    return false;
}

// True for a missing member, an empty array and an array without strings alike. An empty string is
// still an element, so [""] is not empty.
bool list_empty(const json::Value& rule, std::string_view key) {
    return !any_listed(rule, key, [](const std::string&) { return true; });
}

// Case counts here, unlike in `rule_list_contains_ignore_case`.
bool list_holds_exactly(const json::Value& rule, std::string_view key, std::string_view text) {
    return any_listed(rule, key, [&](const std::string& s) { return s == text; });
}

// An element whose first bytes equal `prefix` ignoring case (so at least as
// long as the prefix).
bool list_has_prefix_ignoring_case(const json::Value& rule, std::string_view key, std::string_view prefix) {
    return any_listed(rule, key, [&](const std::string& s) {
        // Shorter elements fail on length, then only the leading bytes are compared:
        // "Protect-DNS-1" matches the prefix "protect-dns-".
        return s.size() >= prefix.size() && text::equals_ascii_ci(std::string_view(s).substr(0, prefix.size()), prefix);
    });
}

// Tests presence only, so a key holding an empty array counts, whereas `list_empty` would treat it
// as no condition.
bool has(const json::Value& rule, std::string_view key) { return find_member(rule, key) != nullptr; }
bool is_inverted(const json::Value& rule) { return member_is_true(rule, "invert"); }
bool string_is(const json::Value& rule, std::string_view key, std::string_view text) {
    const std::string* value = string_member(rule, key);
    return value != nullptr && *value == text;
}
bool is_logical(const json::Value& rule) { return string_is(rule, "type", "logical"); }
// Compares the whole text, so a joined list such as "53,853" does not match.
bool has_port_53(const json::Value& rule) { return string_is(rule, "port", "53"); }
bool is_hijack_action(const json::Value& rule) { return string_is(rule, "action", "hijack-dns"); }

template <class Test>
std::optional<std::uint64_t> first_index(Rules rules, Test test) {
    // Indices start at 0 in rule order, so the result is the match that stands earliest. An empty
    // span gives no index.
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (test(rules[i])) return i;
    }
    return std::nullopt;
}

template <class Test>
bool some(Rules rules, Test test) {
    return first_index(rules, test).has_value();
}

template <class Test>
std::uint64_t count(Rules rules, Test test) {
    std::uint64_t n = 0;
    for (const json::Value& rule : rules) n += test(rule) ? 1 : 0;
    return n;
}

// Tests whether an index exists, not its value, so a match at 0 is reported as 0 and only a
// missing match as null.
json::Value index_value(const std::optional<std::uint64_t>& index) {
    return index ? json::Value(*index) : json::Value();
}

// Accepts the host bare, as "full:" or as "domain:". Keyword and regular expression entries that
// might also cover it are not considered.
bool is_control_plane_direct(const json::Value& rule, const std::string& host) {
    return goes_to(rule, "direct") && (rule_list_contains_ignore_case(rule, "domain", host) ||
                                       rule_list_contains_ignore_case(rule, "domain", "full:" + host) ||
                                       rule_list_contains_ignore_case(rule, "domain", "domain:" + host));
}

// Looks for a catch-all to the proxy, so each condition tested here must be absent. Logical rules
// are excluded explicitly: normalisation copies only known members, so one could otherwise look
// unconditional. An inbound restriction is not tested.
bool is_proxy_fallback(const json::Value& rule) {
    return goes_to(rule, "selected-proxy") && !is_logical(rule) && !has(rule, "clashMode") &&
           list_empty(rule, "domain") && list_empty(rule, "ip") && !has(rule, "port") && !has(rule, "network") &&
           !has(rule, "ruleSet") && !has(rule, "protocol") && !is_inverted(rule);
}

// One row per check: the result key, the required outbound, and the list entry or rule set that
// satisfies it.
struct GeoCheck {
    std::string_view key;
    std::string_view outbound;
    std::string_view list;
    std::string_view entry;
    std::string_view rule_set;  // empty: no rule-set branch
};

constexpr GeoCheck kGeoChecks[] = {
    {"hasGeoipPrivateDirect", "direct", "ip", "geoip:private", ""},
    {"hasGeoipCnDirect", "direct", "ip", "geoip:cn", "geoip-cn"},
    {"hasGeositeCnDirect", "direct", "domain", "geosite:cn", "geosite-cn"},
    {"hasGeositeGeolocationCnDirect", "direct", "domain", "geosite:geolocation-cn", "geosite-geolocation-cn"},
    {"hasGeositeTldCnDirect", "direct", "domain", "geosite:tld-cn", "geosite-tld-cn"},
    {"hasOverseaProxy", "selected-proxy", "domain", "geosite:geolocation-!cn", "geosite-geolocation-!cn"},
};

// The entry or the rule set is enough, but the outbound must match too. A direct rule with
// `ruleSet` "geoip-cn" passes `hasGeoipCnDirect` without any `ip` list. The emptiness test keeps a
// row without a rule set from searching for an empty name.
bool passes_geo_check(const json::Value& rule, const GeoCheck& check) {
    return goes_to(rule, check.outbound) && (rule_list_contains_ignore_case(rule, check.list, check.entry) ||
                                             (!check.rule_set.empty() && rule_names_rule_set(rule, check.rule_set)));
}

// The tag alone is not enough: the rule must also name an inbound or have port 53.
bool is_direct_dns(const json::Value& rule) {
    return goes_to(rule, "direct-dns") && (!list_empty(rule, "inboundTag") || has_port_53(rule));
}

bool is_scoped_direct_dns(const json::Value& rule) {
    return goes_to(rule, "direct-dns") && list_has_prefix_ignoring_case(rule, "inboundTag", "protect-dns-");
}

// All conditions must hold in one rule. The network is compared as text, so "tcp,udp" matches and
// "udp,tcp" does not. With no inbound named the rule may still qualify, but a named list needs an
// element with the prefix.
bool is_local_fallback_dns(const json::Value& rule) {
    return (list_empty(rule, "inboundTag") || list_has_prefix_ignoring_case(rule, "inboundTag", "local-fallback-dns-")) &&
           goes_to(rule, "direct-dns") && has_port_53(rule) && string_is(rule, "network", "tcp,udp") &&
           !list_empty(rule, "ip");
}

bool is_dns_hijack(const json::Value& rule) {
    if (!rule.is_object()) return false;
    // Normalisation gives hijack actions the "dns-out" tag as well, so the action has to be
    // remembered to choose between the two forms below.
    const bool action_form = is_hijack_action(rule);
    if (!action_form && !goes_to(rule, "dns-out")) return false;
    if (is_inverted(rule) || is_logical(rule)) return false;
    if (!rule_list_contains_ignore_case(rule, "inboundTag", "tun-in")) return false;
    // The action form is satisfied by port 53 or by protocol "dns"; the outbound form needs both
    // port 53 and the network "tcp,udp".
    if (action_form) return has_port_53(rule) || list_holds_exactly(rule, "protocol", "dns");
    return has_port_53(rule) && string_is(rule, "network", "tcp,udp");
}

// Broader than `directLanRuleCount`, which counts only "direct-lan": a single rule to "direct"
// gives a true `hasLanDirectRule` and a count of 0.
bool is_lan_direct(const json::Value& rule) { return goes_to(rule, "direct-lan") || goes_to(rule, "direct"); }

bool is_quic_block(const json::Value& rule) {
    return goes_to(rule, "blocked-quic") && string_is(rule, "port", "443") && string_is(rule, "network", "udp");
}

// A rule before the hijack rule that would take the DNS traffic first: any
// outbound, no condition, for every inbound or "tun-in" (case counts here).
bool shadows_hijack(const json::Value& rule) {
    return rule.is_object() && (list_empty(rule, "inboundTag") || list_holds_exactly(rule, "inboundTag", "tun-in")) &&
           string_member(rule, "outboundTag") != nullptr && list_empty(rule, "domain") && list_empty(rule, "ip") &&
           !has(rule, "port") && !has(rule, "network") && !has(rule, "protocol") && !has(rule, "ruleSet") &&
           !is_inverted(rule);
}

// The indices must come from this same `rules` span, since `hijack` is used as a subscript.
bool dns_rule_order_valid(Rules rules, std::optional<std::uint64_t> hijack, std::optional<std::uint64_t> dns_in,
                          std::optional<std::uint64_t> local_fallback) {
    // With the action form only the rules before the hijack matter, and the other two indices are
    // ignored. A hijack at index 0 has nothing before it and is valid.
    if (hijack && is_hijack_action(rules[*hijack])) {
        return !some(rules.first(*hijack), shadows_hijack);
    }
    // In the outbound form, or with no hijack at all, the order is judged relative to the dns-in
    // rule, so without one the answer is false.
    if (!dns_in) return false;
    // An absent rule does not break the order, but a present one must stand before dns-in.
    // Fallback 2, hijack 3 and dns-in 5 are valid; fallback 6 with dns-in 5 is not.
    return (!local_fallback || *local_fallback < *dns_in) && (!hijack || *hijack < *dns_in);
}

}  // namespace

// With an empty span every flag is false, including `dnsRuleOrderValid`, every index is null and
// every count is 0.
json::Value summarize_route_rule_checks(Rules rules) {
    // Lowered once, ahead of the scan, and shared by reference with the lambda below, which does
    // not outlive this call.
    const std::string host = text::ascii_lower(routing_rules::service_api_host());
    json::Value checks = json::Value::object();

    checks["hasControlPlaneDirect"] = some(rules, [&](const json::Value& r) { return is_control_plane_direct(r, host); });

    // One scan serves both keys, so the flag is true exactly when the index is not null. The same
    // pattern repeats for the other indexed checks.
    const auto fallback = first_index(rules, is_proxy_fallback);
    checks["hasProxyFallback"] = fallback.has_value();
    checks["firstProxyFallbackIndex"] = index_value(fallback);

    for (const GeoCheck& geo : kGeoChecks) {
        checks[std::string(geo.key)] = some(rules, [&](const json::Value& r) { return passes_geo_check(r, geo); });
    }

    checks["hasDirectDnsRule"] = some(rules, is_direct_dns);

    const auto scoped = first_index(rules, is_scoped_direct_dns);
    checks["hasScopedDirectDnsRule"] = scoped.has_value();
    checks["scopedDirectDnsIndex"] = index_value(scoped);

    const auto local_fallback = first_index(rules, is_local_fallback_dns);
    checks["hasLocalFallbackDnsRule"] = local_fallback.has_value();
    checks["localFallbackDnsIndex"] = index_value(local_fallback);

    // Uses the same predicate as `dnsInToProxyCount` below, so the count is above zero exactly
    // when this finds a match.
    const auto dns_in = first_index(rules, is_dns_in_to_proxy_rule);
    checks["hasDnsInProxyRule"] = dns_in.has_value();
    checks["dnsInProxyIndex"] = index_value(dns_in);

    const auto hijack = first_index(rules, is_dns_hijack);
    checks["hasDnsHijackRule"] = hijack.has_value();
    checks["dnsHijackIndex"] = index_value(hijack);

    checks["hasLanDirectRule"] = some(rules, is_lan_direct);
    checks["hasLanNoiseBlockRule"] = some(rules, [](const json::Value& r) { return goes_to(r, "blocked-lan-noise"); });
    checks["hasQuicUdp443BlockRule"] = some(rules, is_quic_block);

    checks["dnsInToProxyCount"] = count(rules, is_dns_in_to_proxy_rule);
    checks["directLanRuleCount"] = count(rules, [](const json::Value& r) { return goes_to(r, "direct-lan"); });
    checks["directDnsRuleCount"] = count(rules, [](const json::Value& r) { return goes_to(r, "direct-dns"); });

    // One rule must satisfy both tests; a direct rule and a separate rule covering the local
    // ranges do not add up to coverage.
    checks["localCidrDirectLanCoverage"] =
        some(rules, [](const json::Value& r) { return is_lan_direct(r) && covers_local_cidrs(r); });
    checks["localCidrDnsInCoverage"] = some(rules, [](const json::Value& r) {
        return goes_to(r, "direct-dns") && rule_list_contains_ignore_case(r, "inboundTag", "dns-in") &&
               covers_local_cidrs(r);
    });

    // Comes after the indexed checks because it reuses their optionals, which still tell a match
    // at index 0 from no match.
    checks["dnsRuleOrderValid"] = dns_rule_order_valid(rules, hijack, dns_in, local_fallback);
    return checks;
}

}  // namespace pyrrox::diagnostic_config_summary
