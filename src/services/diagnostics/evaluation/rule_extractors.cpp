#include "services/diagnostics/evaluation/rule_extractors.h"

#include <algorithm>
#include <string_view>

#include "foundation/ip_address.h"
#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_evaluation {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

namespace {

constexpr std::string_view kFallbackDnsTagPrefix = "local-fallback-dns-";

bool string_member_is_ci(const json::Value& rule, std::string_view key, std::string_view wanted) {
    const std::string* value = string_member(rule, key);
    return value != nullptr && text::equals_ascii_ci(*value, wanted);
}

bool is_dns_port_and_network(const json::Value& rule) {
    const std::string* port = string_member(rule, "port");
    if (port == nullptr || *port != "53") return false;
    auto network = read_rule_network(rule);
    return network && text::equals_ascii_ci(*network, "tcp,udp");
}

std::vector<std::string> string_elements(const json::Value* array) {
    std::vector<std::string> texts;
    if (array == nullptr || !array->is_array()) return texts;
    for (const json::Value& element : *array) {
        if (element.is_string()) texts.push_back(element.get<std::string>());
    }
    return texts;
}

bool applies_to_fallback_dns_inbounds(const json::Value& rule) {
    const json::Value* tags = find_member(rule, "inboundTag");
    if (tags == nullptr || !tags->is_array()) return true;
    std::vector<std::string> texts = string_elements(tags);
    if (texts.empty()) return true;
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& tag) { return text::ascii_lower(tag).starts_with(kFallbackDnsTagPrefix); });
}

bool applies_to_dns_in(const json::Value& rule) {
    std::vector<std::string> texts = string_elements(find_member(rule, "inboundTag"));
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& tag) { return text::equals_ascii_ci(tag, "dns-in"); });
}

void append(std::vector<std::string>& into, std::vector<std::string> more) {
    into.insert(into.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

std::optional<std::string> canonical_address(std::string_view text) {
    auto address = ip::parse_address(text);
    if (!address) return std::nullopt;
    return ip::format_address(*address);
}

std::optional<std::string> target_address(std::string_view target) {
    std::string_view trimmed = text::trim(target);
    if (trimmed.empty()) return std::nullopt;
    if (auto whole = canonical_address(trimmed)) return whole;
    std::string_view rest = trimmed;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    if (rest.empty()) return std::nullopt;
    std::string_view host;
    if (rest.front() == '[') {
        host = rest.substr(1, rest.find(']') == std::string_view::npos ? std::string_view::npos : rest.find(']') - 1);
    } else {
        host = rest.substr(0, rest.find('/'));
        host = host.substr(0, host.find(':'));
    }
    return canonical_address(host);
}

}  // namespace

std::optional<std::string> read_rule_network(const json::Value& rule) {
    const std::string* network = string_member(rule, "network");
    if (network == nullptr) return std::nullopt;
    return *network;
}

std::vector<std::string> collect_rule_ip_texts(const json::Value& rule) { return string_elements(find_member(rule, "ip")); }

std::vector<std::string> filter_standard_local_cidrs(std::span<const std::string> texts) {
    std::vector<std::string> kept;
    for (const std::string& t : texts) {
        if (std::find(kStandardLocalIpv4Ranges.begin(), kStandardLocalIpv4Ranges.end(), t) !=
            kStandardLocalIpv4Ranges.end()) {
            kept.push_back(t);
        }
    }
    return kept;
}

std::vector<std::string> collect_direct_lan_rule_ips(std::span<const json::Value> rules) {
    std::vector<std::string> ips;
    for (const json::Value& rule : rules) {
        if (string_member_is_ci(rule, "outboundTag", "direct-lan")) append(ips, collect_rule_ip_texts(rule));
    }
    return ips;
}

std::vector<std::string> next_direct_lan_local_range(std::span<const json::Value> rules) {
    std::vector<std::string> ips;
    for (const json::Value& rule : rules) {
        if (string_member_is_ci(rule, "outboundTag", "direct-lan")) {
            append(ips, filter_standard_local_cidrs(collect_rule_ip_texts(rule)));
        }
    }
    return ips;
}

std::vector<std::string> collect_fallback_dns_rule_ips(std::span<const json::Value> rules) {
    std::vector<std::string> ips;
    for (const json::Value& rule : rules) {
        if (!rule.is_object() || !applies_to_fallback_dns_inbounds(rule)) continue;
        if (!string_member_is_ci(rule, "outboundTag", "direct-dns") || !is_dns_port_and_network(rule)) continue;
        append(ips, collect_rule_ip_texts(rule));
    }
    return ips;
}

std::vector<std::string> next_dns_in_local_range(std::span<const json::Value> rules) {
    std::vector<std::string> ips;
    for (const json::Value& rule : rules) {
        if (!string_member_is_ci(rule, "outboundTag", "direct-dns") || !applies_to_dns_in(rule)) continue;
        if (!is_dns_port_and_network(rule)) continue;
        append(ips, filter_standard_local_cidrs(collect_rule_ip_texts(rule)));
    }
    return ips;
}

std::vector<std::string> collect_tun_route_exclude_cidrs(std::span<const json::Value> inbounds) {
    std::vector<std::string> cidrs;
    for (const json::Value& inbound : inbounds) {
        const std::string* protocol = string_member(inbound, "protocol");
        if (protocol == nullptr || *protocol != "tun") continue;
        append(cidrs, string_elements(find_member(inbound, "localRouteExcludeCidrs")));
    }
    return cidrs;
}

std::vector<std::string> extract_target_ip(std::span<const std::string> targets) {
    std::vector<std::string> addresses;
    for (const std::string& target : targets) {
        if (auto address = target_address(target)) addresses.push_back(std::move(*address));
    }
    return addresses;
}

std::vector<std::string> collect_rule_target_set(std::span<const std::string> targets) {
    return collect_nonblank_string_set(extract_target_ip(targets));
}

std::size_t find_next_listed_target(std::span<const std::string> texts, std::size_t from,
                                    std::span<const std::string> lowered) {
    for (std::size_t i = from; i < texts.size(); ++i) {
        if (std::binary_search(lowered.begin(), lowered.end(), text::ascii_lower(texts[i]))) return i;
    }
    return texts.size();
}

std::vector<std::string> collect_covered_targets(std::span<const std::string> first,
                                                 std::span<const std::string> second) {
    std::vector<std::string> lowered;
    for (const std::string& t : second) lowered.push_back(text::ascii_lower(t));
    std::sort(lowered.begin(), lowered.end());
    std::vector<std::string> kept;
    for (std::size_t i = find_next_listed_target(first, 0, lowered); i < first.size();
         i = find_next_listed_target(first, i + 1, lowered)) {
        kept.push_back(first[i]);
    }
    return collect_nonblank_string_set(std::move(kept));
}

std::vector<std::string> next_unlisted_text(std::span<const std::string> sequence,
                                            std::span<const std::string> list) {
    std::vector<std::string> unlisted;
    for (const std::string& t : sequence) {
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const std::string& l) { return text::equals_ascii_ci(t, l); });
        if (!listed) unlisted.push_back(t);
    }
    return unlisted;
}

}  // namespace pyrrox::diagnostic_evaluation
