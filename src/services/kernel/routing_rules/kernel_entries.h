// What each entry of a routing rule becomes in a kernel route rule, and whether
// the kernel accepts it. One place decides both, so that what the documents
// keep, what is counted and what the kernel receives agree: an entry the kernel
// would refuse makes its whole configuration fail, and an entry that gives
// nothing must never leave a rule wider than it was written.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::routing_rules {

// The tags of the rule-set files the resource folder ships ("geosite-cn", ...).
using ShippedRuleSets = std::set<std::string, std::less<>>;

namespace kernel_key {
inline constexpr std::string_view kDomain = "domain";
inline constexpr std::string_view kDomainSuffix = "domain_suffix";
inline constexpr std::string_view kDomainRegex = "domain_regex";
inline constexpr std::string_view kDomainKeyword = "domain_keyword";
inline constexpr std::string_view kRuleSet = "rule_set";
inline constexpr std::string_view kIpCidr = "ip_cidr";
inline constexpr std::string_view kIpIsPrivate = "ip_is_private";
}  // namespace kernel_key

struct KernelEntry {
    std::string_view key;  // one of kernel_key
    std::string value;     // appended under the key; empty for ip_is_private
};

// Either the kernel entry, or why there is none. A blank entry gives neither.
struct EntryVerdict {
    std::optional<KernelEntry> entry;
    std::string refusal;

    bool blank() const { return !entry && refusal.empty(); }
};

namespace reason {
inline constexpr std::string_view kEmptyValue = "empty value";
inline constexpr std::string_view kInvalidAddressRange = "invalid address range";
inline constexpr std::string_view kRegexPrefix = "regular expression does not compile: ";
inline constexpr std::string_view kInvalidPortRange = "invalid port range";
inline constexpr std::string_view kRuleSetNotShipped = "rule set not shipped";
}  // namespace reason

// A domain-list entry: trimmed, split at its first colon; the word picks the
// key ("full" exact, "regexp", "keyword", "geosite"/"ext" a rule set, anything
// else a suffix). With `shipped`, a rule set must be one of them.
EntryVerdict convert_domain_entry(std::string_view entry, const ShippedRuleSets* shipped);

// An address-list entry: "geoip:private" (the rest in any case), "geoip:<name>"
// a rule set, anything else an address or prefix the kernel parses.
EntryVerdict convert_ip_entry(std::string_view entry, const ShippedRuleSets* shipped);

// An address or a prefix as the kernel reads them: a dotted IPv4 address or an
// IPv6 address (no zone, no brackets), optionally "/" and a length within the
// family, without a sign or leading zeros.
bool is_kernel_address_range(std::string_view text);

// A port text split at commas: single ports (digits with an optional "+",
// 0 to 65535) and ranges ("a:b", ":b", "a:").
struct PortCondition {
    std::vector<std::uint16_t> ports;
    std::vector<std::string> ranges;
    std::vector<std::string> kept;     // the trimmed pieces that gave a port or a range, in order
    std::vector<std::string> refused;  // the trimmed pieces the kernel would not take
};
PortCondition convert_port_text(std::string_view port);

// A network text split at commas, trimmed, empty pieces left out. The kernel
// takes any word.
std::vector<std::string> convert_network_text(std::string_view network);

}  // namespace pyrrox::routing_rules
