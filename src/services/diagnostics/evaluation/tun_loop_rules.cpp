/*
 * Classifies routing rules for the TUN-loop audit: catch-all proxy rules, direct rules for the
 * node entry, and direct rules that nothing explains. The three collectors walk the rule list in
 * order and share the same small predicates for outbound, inbound tag and matching entries, so
 * they agree on which rules concern tun-in. Letter case is ignored in tags and entries alike.
 * Nothing is stored between calls, and rules are copied only when reported.
 */
#include "services/diagnostics/evaluation/tun_loop_rules.h"

#include <algorithm>
#include <array>
#include <optional>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/lookups/members.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

namespace {

// One of these entries, or one of the IP entries below, is enough to make is_smart_direct_rule
// accept the whole rule.
constexpr std::array<std::string_view, 4> kSmartDirectDomains{"geosite:cn", "geosite:tld-cn", "geosite:private",
                                                              "geosite:geolocation-cn"};
constexpr std::array<std::string_view, 2> kSmartDirectIps{"geoip:private", "geoip:cn"};

// The text elements of an array member; none for any other value.
std::vector<std::string_view> texts_at(const json::Value& rule, std::string_view key) {
    // The views point into the rule's own strings, so they are valid only while that rule is alive
    // and unchanged.
    std::vector<std::string_view> texts;
    const json::Value* member = find_member(rule, key);
    if (member == nullptr || !member->is_array()) return texts;
    for (const json::Value& element : *member) {
        if (element.is_string()) texts.push_back(element.get_ref<const std::string&>());
    }
    return texts;
}

// True as soon as one entry equals one wanted text; other entries in the same rule do not matter.
bool holds_text_ci(const json::Value& rule, std::string_view key, std::span<const std::string_view> wanted) {
    const auto texts = texts_at(rule, key);
    return std::any_of(texts.begin(), texts.end(), [&](std::string_view t) {
        return std::any_of(wanted.begin(), wanted.end(), [&](std::string_view w) { return text::equals_ascii_ci(t, w); });
    });
}

bool outbound_is(const json::Value& rule, std::string_view tag) {
    const std::string* outbound = string_member(rule, "outboundTag");
    return outbound != nullptr && text::equals_ascii_ci(*outbound, tag);
}

bool holds_text_member(const json::Value& rule, std::string_view key) { return string_member(rule, key) != nullptr; }

std::string_view without_trailing_dots(std::string_view text) {
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

std::optional<std::string> literal_cidr(std::string_view key) {
    auto address = ip::parse_address(key);
    if (!address) return std::nullopt;
    return ip::format_address(*address) + (address->family == ip::Family::V4 ? "/32" : "/128");
}

bool ip_entries_match(const json::Value& rule, std::span<const std::string> ip_targets) {
    const auto entries = texts_at(rule, "ip");
    for (const std::string& target : ip_targets) {
        const std::string key = text::ascii_lower(text::trim(target));
        const auto cidr = literal_cidr(key);
        for (std::string_view entry : entries) {
            const std::string lowered = text::ascii_lower(text::trim(entry));
            if (lowered == key || (cidr && lowered == *cidr)) return true;
        }
    }
    return false;
}

// Both sides are normalized, so "full:Node.Example.com." matches the target "node.example.com".
// Parent domains do not match: the entry "domain:example.com" is not equal to it.
bool domain_entries_match(const json::Value& rule, std::span<const std::string> domain_targets) {
    const auto entries = texts_at(rule, "domain");
    for (const std::string& target : domain_targets) {
        const std::string normalized = normalize_rule_domain(target);
        for (std::string_view entry : entries) {
            if (normalize_rule_domain(entry) == normalized) return true;
        }
    }
    return false;
}

// Only the rule's entries are normalized here; the caller must pass domains that already went
// through normalize_rule_domain.
bool holds_control_plane_domain(const json::Value& rule, std::span<const std::string> normalized) {
    const auto entries = texts_at(rule, "domain");
    return std::any_of(entries.begin(), entries.end(), [&](std::string_view entry) {
        return std::find(normalized.begin(), normalized.end(), normalize_rule_domain(entry)) != normalized.end();
    });
}

// A missing mode reads as "unknown" and so counts as not global, which keeps the smart direct
// rules exempt.
bool is_global_mode(const json::Value& after_runtime) {
    const std::string mode = string_at_path(after_runtime, {"proxyMode"}).value_or("unknown");
    return text::equals_ascii_ci(mode, "global");
}

}  // namespace

bool rule_applies_to_tun_in(const json::Value& rule) {
    const json::Value* tags = find_member(rule, "inboundTag");
    // A rule that names no inbound is not restricted to one, so a missing tag list, a non-array or
    // an array without texts all apply to tun-in. A list such as ["http-in"] does not.
    if (tags == nullptr || !tags->is_array()) return true;
    const auto texts = texts_at(rule, "inboundTag");
    if (texts.empty()) return true;
    return std::any_of(texts.begin(), texts.end(), [](std::string_view t) { return text::equals_ascii_ci(t, "tun-in"); });
}

std::string normalize_rule_domain(std::string_view text) {
    std::string lowered = text::ascii_lower(without_trailing_dots(text::trim(text)));
    // A view into `lowered`, which is why the result is copied into a new string on return. At
    // most one prefix is removed, and others such as "geosite:" stay, so those entries do not
    // equal a bare domain.
    std::string_view rest = lowered;
    if (rest.starts_with("full:")) {
        rest.remove_prefix(5);
    } else if (rest.starts_with("domain:")) {
        rest.remove_prefix(7);
    }
    return std::string(without_trailing_dots(rest));
}

bool rule_matches_node_entry(const json::Value& rule, std::span<const std::string> ip_targets,
                             std::span<const std::string> domain_targets) {
    if (!rule.is_object()) return false;
    return ip_entries_match(rule, ip_targets) || domain_entries_match(rule, domain_targets);
}

bool is_smart_direct_rule(const json::Value& rule) {
    if (!rule.is_object()) return false;
    return holds_text_ci(rule, "domain", kSmartDirectDomains) || holds_text_ci(rule, "ip", kSmartDirectIps);
}

// Returns zero-based positions in the given span. A rule qualifies only if it sends tun-in traffic
// to "selected-proxy" without a narrowing condition.
std::vector<std::uint64_t> collect_tun_in_fallback_rule_indices(std::span<const json::Value> rules) {
    std::vector<std::uint64_t> positions;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const json::Value& rule = rules[i];
        if (!outbound_is(rule, "selected-proxy") || !rule_applies_to_tun_in(rule)) continue;
        // Any domain or IP text narrows the rule, so it could not catch the remaining traffic. An
        // empty list does not narrow it.
        if (!texts_at(rule, "domain").empty() || !texts_at(rule, "ip").empty()) continue;
        if (holds_text_member(rule, "port") || holds_text_member(rule, "network")) continue;
        positions.push_back(i);
    }
    return positions;
}

std::vector<std::uint64_t> collect_node_entry_direct_rule_indices(std::span<const json::Value> rules,
                                                                  std::span<const std::string> ip_targets,
                                                                  std::span<const std::string> domain_targets) {
    std::vector<std::uint64_t> positions;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const json::Value& rule = rules[i];
        // All three conditions must hold; with no targets given nothing matches and the result is
        // empty.
        if (outbound_is(rule, "direct") && rule_applies_to_tun_in(rule) &&
            rule_matches_node_entry(rule, ip_targets, domain_targets)) {
            positions.push_back(i);
        }
    }
    return positions;
}

std::vector<json::Value> collect_unexpected_direct_rules(std::span<const json::Value> rules,
                                                         std::span<const std::string> ip_targets,
                                                         std::span<const std::string> domain_targets,
                                                         std::span<const std::string> control_plane_domains,
                                                         const json::Value& after_runtime) {
    // Read once, since the mode is the same for the whole list.
    const bool global_mode = is_global_mode(after_runtime);
    std::vector<std::string> control_plane;
    for (const std::string& domain : control_plane_domains) control_plane.push_back(normalize_rule_domain(domain));
    std::vector<json::Value> unexpected;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const json::Value& rule = rules[i];
        // From here each test removes a direct rule that has an accepted reason, and what passes
        // them all is reported. One matching entry exempts the entire rule, including its other
        // entries.
        if (!outbound_is(rule, "direct") || !rule_applies_to_tun_in(rule)) continue;
        if (rule_matches_node_entry(rule, ip_targets, domain_targets)) continue;
        if (holds_control_plane_domain(rule, control_plane)) continue;
        if (holds_text_ci(rule, "ip", kStandardLocalIpv4Ranges)) continue;
        // Outside global mode, a direct rule with the domains "geosite:cn" and "example.com" is
        // skipped; in global mode the same rule is reported, because there even these destinations
        // should use the proxy.
        if (!global_mode && is_smart_direct_rule(rule)) continue;
        json::Value entry = json::Value::object();
        // The position in the full list, not among the reported rules: if rules 0 and 1 are
        // skipped, rule 2 is reported with index 2.
        entry["index"] = static_cast<std::uint64_t>(i);
        entry["rule"] = rule;
        unexpected.push_back(std::move(entry));
    }
    return unexpected;
}

}  // namespace pyrrox::diagnostic_evaluation
