/*
 * Translates kernel route rules into the key names and text forms that the rule checks compare
 * against, then offers a short preview of the result. Several domain members merge into one
 * prefixed list, and port and network lists become comma-joined text. Normalised rules keep the
 * configured order and count, so an index into one list is valid in the other. The QUIC policy is
 * derived separately, from a single flag of the finished checks.
 */
#include "services/diagnostics/config_summary/route_rules.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/rule_helpers.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;

// Order is kept and an empty list gives empty text: "tcp" and "udp" become "tcp,udp", the exact
// text some rule checks look for.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ',';
        text += items[i];
    }
    return text;
}

// An array's string elements joined with ","; the strings and non-negative
// integers for a port. Any other value as it is.
json::Value joined_or_copy(const json::Value& value, bool with_integers) {
    if (!value.is_array()) return value;
    // Integers are rendered as text, so the port list [443] becomes "443".
    if (with_integers) return joined(diagnostic_lookups::string_or_uint_texts(value));
    std::vector<std::string> strings;
    for (const json::Value& element : value) {
        if (element.is_string()) strings.push_back(element.get<std::string>());
    }
    return joined(strings);
}

// Pairs a kernel domain member with the prefix that keeps its kind of match recognisable once all
// are in one list.
struct DomainSource {
    std::string_view key;
    std::string_view prefix;
};

// Table order is the order in the merged list. A `domain_suffix` of "example.com" becomes
// "domain:example.com".
constexpr DomainSource kDomainSources[] = {
    {"domain", "full:"}, {"domain_suffix", "domain:"}, {"domain_regex", "regexp:"}, {"domain_keyword", "keyword:"}};

constexpr std::string_view kPreviewKeys[] = {"action", "domain",   "inboundTag", "invert",   "ip",
                                             "network", "outboundTag", "port",   "protocol", "ruleSet"};

}  // namespace

// A member missing from the rule stays missing in the result instead of becoming null, because the
// rule checks treat the mere presence of some keys as a condition.
json::Value normalize_route_rule(const json::Value& rule) {
    json::Value out = json::Value::object();
    if (!rule.is_object()) return out;
    for (std::string_view key : {"action", "protocol", "invert", "type"}) {
        if (const json::Value* value = find_member(rule, key)) out[std::string(key)] = *value;
    }
    constexpr std::pair<std::string_view, std::string_view> kRenamed[] = {
        {"clash_mode", "clashMode"}, {"rule_set", "ruleSet"}, {"inbound", "inboundTag"}, {"outbound", "outboundTag"}};
    for (const auto& [from, to] : kRenamed) {
        if (const json::Value* value = find_member(rule, from)) out[std::string(to)] = *value;
    }
    for (const DomainSource& source : kDomainSources) {
        const json::Value* value = find_member(rule, source.key);
        if (value == nullptr || !value->is_array()) continue;
        // Indexing creates a null on first use, which the next line turns into an array; later
        // sources find that array and append to it. An empty source array therefore still leaves
        // an empty `domain`.
        json::Value& domain = out["domain"];
        if (domain.is_null()) domain = json::Value::array();
        for (const json::Value& element : *value) {
            if (element.is_string()) domain.push_back(std::string(source.prefix) + element.get<std::string>());
        }
    }
    if (const json::Value* cidr = find_member(rule, "ip_cidr")) out["ip"] = *cidr;
    if (diagnostic_lookups::member_is_true(rule, "ip_is_private")) {
        auto ip = out.find("ip");
        if (ip == out.end()) ip = out.emplace("ip", json::Value::array()).first;
        // `ip` may have been copied as a non-array value, to which nothing can be appended.
        if (ip->is_array()) ip->push_back("geoip:private");
    }
    const json::Value* port = find_member(rule, "port");
    // `port_range` is read only when `port` is missing; the two are not merged.
    if (port == nullptr) port = find_member(rule, "port_range");
    if (port != nullptr) out["port"] = joined_or_copy(*port, true);
    if (const json::Value* network = find_member(rule, "network")) out["network"] = joined_or_copy(*network, false);
    // Gives a hijack action the tag that rules written with an outbound use. It runs after the
    // renaming so that it replaces any copied outbound.
    if (const std::string* action = diagnostic_lookups::string_member(rule, "action"); action && *action == "hijack-dns") {
        out["outboundTag"] = "dns-out";
    }
    return out;
}

RouteRules normalize_route_rules(const json::Value& config) {
    RouteRules rules;
    const json::Value* route = find_member(config, "route");
    const json::Value* configured = route != nullptr ? find_member(*route, "rules") : nullptr;
    if (configured == nullptr || !configured->is_array()) return rules;
    // Binds to the array inside `config`, so changing or destroying the configuration invalidates
    // this span, while `normalized` holds its own values.
    rules.configured = configured->get_ref<const json::Value::array_t&>();
    rules.normalized.reserve(rules.configured.size());
    for (const json::Value& rule : rules.configured) rules.normalized.push_back(normalize_route_rule(rule));
    return rules;
}

json::Value build_rules_preview(std::span<const json::Value> normalized) {
    json::Value preview = json::Value::array();
    // The minimum keeps `first` within the span when there are fewer rules than the limit.
    for (const json::Value& rule : normalized.first(std::min(normalized.size(), kRulesPreviewLimit))) {
        json::Value entry = json::Value::object();
        for (std::string_view key : kPreviewKeys) entry[std::string(key)] = copy_or_null(rule, key);
        preview.push_back(std::move(entry));
    }
    return preview;
}

json::Value build_quic_policy(const json::Value& checks) {
    // Every field below follows from this one flag. A missing flag reads as false, which gives
    // "conditional-udp" and declared support, with null for the block reason and the fast-fail
    // target.
    const bool blocked = bool_or(checks, "hasQuicUdp443BlockRule", false);
    json::Value policy = json::Value::object();
    policy["blockReason"] = blocked ? json::Value("missing-explicit-node-capability") : json::Value();
    policy["dataPath"] = blocked ? "tcp-only" : "conditional-udp";
    policy["fastFail"] = blocked;
    policy["fastFailTargetMs"] = blocked ? json::Value(std::uint64_t{1000}) : json::Value();
    policy["serverUdpUnsupported"] = blocked ? json::Value(true) : json::Value();
    policy["supportDeclared"] = !blocked;
    policy["supportSource"] = blocked ? "missing-explicit-node-capability" : "node-capability";
    policy["udp443Blocked"] = blocked;
    return policy;
}

}  // namespace pyrrox::diagnostic_config_summary
