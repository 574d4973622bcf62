/*
 * Collects a network snapshot's own addresses as CIDR text and drops those that a fixed range
 * already covers. Each entry is parsed to an address and a prefix length and compared with every
 * range by masking. What remains is sorted and made unique, so equal snapshots give equal lists.
 */
#include "services/kernel/kernel_process/local_exclusions.h"

#include <algorithm>
#include <cstdint>

#include "foundation/ip_address.h"

namespace pyrrox::kernel_process {

namespace {

struct Ipv4Cidr {
    std::uint32_t address = 0;
    unsigned prefix = 0;
};

// Dotted IPv4, "/", and a decimal prefix length of at most 32; nothing else.
std::optional<Ipv4Cidr> parse_ipv4_cidr(std::string_view text) {
    std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    auto address = ip::parse_ipv4(text.substr(0, slash));
    std::string_view digits = text.substr(slash + 1);
    if (!address || digits.empty()) return std::nullopt;
    unsigned prefix = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        prefix = prefix * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the number stays small and a long digit string cannot
        // overflow it.
        if (prefix > 32) return std::nullopt;
    }
    return Ipv4Cidr{*address, prefix};
}

// Shifting a 32-bit value by 32 is undefined, so prefix 0 has its own case.
std::uint32_t mask(unsigned prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

bool inside_fixed_range(std::string_view entry) {
    auto cidr = parse_ipv4_cidr(entry);
    if (!cidr) return false;
    for (std::string_view range_text : kFixedLocalRanges) {
        auto range = parse_ipv4_cidr(range_text);
        if (cidr->prefix >= range->prefix && (cidr->address & mask(range->prefix)) == range->address) return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> build_local_network_exclusions(const std::optional<runtime_state::BaseNetworkSnapshot>& base) {
    std::vector<std::string> kept;
    if (!base) return kept;
    std::vector<std::string> entries;
    if (base->local_network_cidr) entries.push_back(*base->local_network_cidr);
    entries.push_back(base->local_ipv4 + "/32");
    entries.push_back(base->next_hop + "/32");
    for (auto& entry : entries) {
        if (!inside_fixed_range(entry)) kept.push_back(std::move(entry));
    }
    std::sort(kept.begin(), kept.end());
    // `unique` removes only neighbouring duplicates, so it relies on the sort.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    return kept;
}

}  // namespace pyrrox::kernel_process
