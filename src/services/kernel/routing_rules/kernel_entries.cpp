#include "services/kernel/routing_rules/kernel_entries.h"

#include <re2/re2.h>

#include "foundation/ip_address.h"
#include "vocabulary/text.h"

namespace pyrrox::routing_rules {

namespace {

EntryVerdict refused(std::string reason) { return EntryVerdict{std::nullopt, std::move(reason)}; }
EntryVerdict accepted(std::string_view key, std::string value) {
    return EntryVerdict{KernelEntry{key, std::move(value)}, {}};
}

EntryVerdict rule_set(std::string tag, std::string_view name, const ShippedRuleSets* shipped) {
    if (name.empty()) return refused(std::string(reason::kEmptyValue));
    if (shipped && !shipped->contains(tag)) return refused(std::string(reason::kRuleSetNotShipped));
    return accepted(kernel_key::kRuleSet, std::move(tag));
}

std::string regex_refusal(const std::string& pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    RE2 compiled(pattern, options);
    if (compiled.ok()) return {};
    return std::string(reason::kRegexPrefix) + compiled.error();
}

// Decimal digits only (the kernel's unsigned parser: no sign), 0 to 65535.
bool is_range_bound(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoul(std::string(text)) <= 65535;
}

bool is_port_range(std::string_view piece) {
    std::size_t colon = piece.find(':');
    if (piece.find(':', colon + 1) != std::string_view::npos) return false;
    std::string_view from = piece.substr(0, colon), to = piece.substr(colon + 1);
    if (from.empty() && to.empty()) return false;
    return (from.empty() || is_range_bound(from)) && (to.empty() || is_range_bound(to));
}

template <class Each>
void for_each_piece(std::string_view list, Each each) {
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = list.find(',', start);
        std::string_view piece = text::trim(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) each(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
}

}  // namespace

EntryVerdict convert_domain_entry(std::string_view entry, const ShippedRuleSets* shipped) {
    std::string_view trimmed = text::trim(entry);
    if (trimmed.empty()) return {};
    std::size_t colon = trimmed.find(':');
    std::string word = colon == std::string_view::npos ? "domain" : text::ascii_lower(trimmed.substr(0, colon));
    std::string_view value = colon == std::string_view::npos ? trimmed : text::trim(trimmed.substr(colon + 1));
    if (value.empty()) return refused(std::string(reason::kEmptyValue));

    if (word == "full") return accepted(kernel_key::kDomain, std::string(value));
    if (word == "regexp") {
        std::string pattern(value);
        if (auto refusal = regex_refusal(pattern); !refusal.empty()) return refused(std::move(refusal));
        return accepted(kernel_key::kDomainRegex, std::move(pattern));
    }
    if (word == "keyword") return accepted(kernel_key::kDomainKeyword, std::string(value));
    if (word == "geosite" || word == "ext") {
        std::string_view name = value;
        while (text::starts_with(name, "geosite:")) name.remove_prefix(8);
        return rule_set("geosite-" + std::string(name), name, shipped);
    }
    return accepted(kernel_key::kDomainSuffix, std::string(value));
}

EntryVerdict convert_ip_entry(std::string_view entry, const ShippedRuleSets* shipped) {
    std::string_view trimmed = text::trim(entry);
    if (trimmed.empty()) return {};
    if (text::starts_with(trimmed, "geoip:")) {
        std::string_view rest = trimmed.substr(6);
        if (text::equals_ascii_ci(rest, "private")) return accepted(kernel_key::kIpIsPrivate, {});
        std::string_view name = text::trim(rest);
        return rule_set("geoip-" + std::string(name), name, shipped);
    }
    if (!is_kernel_address_range(trimmed)) return refused(std::string(reason::kInvalidAddressRange));
    return accepted(kernel_key::kIpCidr, std::string(trimmed));
}

bool is_kernel_address_range(std::string_view text) {
    std::size_t slash = text.find('/');
    std::string_view address = text.substr(0, slash);
    bool v4 = ip::parse_ipv4(address).has_value();
    if (!v4 && !ip::is_ipv6(address)) return false;
    if (slash == std::string_view::npos) return true;
    std::string_view bits = text.substr(slash + 1);
    if (bits.empty() || bits.size() > 3 || (bits.size() > 1 && bits.front() == '0')) return false;
    for (char c : bits) {
        if (c < '0' || c > '9') return false;
    }
    return std::stoul(std::string(bits)) <= (v4 ? 32u : 128u);
}

PortCondition convert_port_text(std::string_view port) {
    PortCondition out;
    for_each_piece(port, [&](std::string_view piece) {
        if (piece.find(':') != std::string_view::npos) {
            if (!is_port_range(piece)) {
                out.refused.emplace_back(piece);
                return;
            }
            out.ranges.emplace_back(piece);
        } else {
            auto number = text::parse_decimal_u64(piece);
            if (!number || *number > 65535) {
                out.refused.emplace_back(piece);
                return;
            }
            out.ports.push_back(static_cast<std::uint16_t>(*number));
        }
        out.kept.emplace_back(piece);
    });
    return out;
}

std::vector<std::string> convert_network_text(std::string_view network) {
    std::vector<std::string> out;
    for_each_piece(network, [&](std::string_view piece) { out.emplace_back(piece); });
    return out;
}

}  // namespace pyrrox::routing_rules
