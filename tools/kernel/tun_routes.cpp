#include "tun_routes.h"

#include <algorithm>

namespace pyrrox::kernel {
namespace {

using Number = unsigned __int128;

struct Range {
    Number first;
    Number last;
};

Number to_number(const asio::ip::address& address) {
    Number value = 0;
    if (address.is_v4()) {
        for (auto byte : address.to_v4().to_bytes()) value = (value << 8) | byte;
    } else {
        for (auto byte : address.to_v6().to_bytes()) value = (value << 8) | byte;
    }
    return value;
}

asio::ip::address from_number(Number value, bool ipv6) {
    if (!ipv6) {
        asio::ip::address_v4::bytes_type bytes;
        for (int i = 3; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
        return asio::ip::address_v4(bytes);
    }
    asio::ip::address_v6::bytes_type bytes;
    for (int i = 15; i >= 0; --i, value >>= 8) bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(value);
    return asio::ip::address_v6(bytes);
}

Range range_of(const Prefix& prefix, int bits) {
    Number base = to_number(prefix.address);
    int host_bits = bits - prefix.length;
    Number host_mask = host_bits >= 128 ? ~Number(0) : (Number(1) << host_bits) - 1;
    return Range{base & ~host_mask, (base & ~host_mask) | host_mask};
}

}  // namespace

std::vector<Prefix> tun_route_prefixes(bool ipv6, const std::vector<Prefix>& route_address,
                                       const std::vector<Prefix>& route_exclude_address) {
    const int bits = ipv6 ? 128 : 32;
    const Number top = ipv6 ? ~Number(0) : Number(0xFFFFFFFFu);
    std::vector<Range> ranges;
    for (const Prefix& prefix : route_address) {
        if (prefix.address.is_v6() == ipv6) ranges.push_back(range_of(prefix, bits));
    }
    if (ranges.empty()) ranges.push_back({0, top});
    for (const Prefix& excluded : route_exclude_address) {
        if (excluded.address.is_v6() != ipv6) continue;
        Range cut = range_of(excluded, bits);
        std::vector<Range> kept;
        for (const Range& range : ranges) {
            if (cut.last < range.first || cut.first > range.last) {
                kept.push_back(range);
                continue;
            }
            if (cut.first > range.first) kept.push_back({range.first, cut.first - 1});
            if (cut.last < range.last) kept.push_back({cut.last + 1, range.last});
        }
        ranges = kept;
    }
    // Merge, then cover each range with the largest aligned blocks.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range& range : ranges) {
        if (!merged.empty() && (merged.back().last == top || range.first <= merged.back().last + 1)) {
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    std::vector<Prefix> prefixes;
    for (const Range& range : merged) {
        if (range.first == 0 && range.last == top) {
            Number half = Number(1) << (bits - 1);
            prefixes.push_back({from_number(0, ipv6), 1});
            prefixes.push_back({from_number(half, ipv6), 1});
            continue;
        }
        Number at = range.first;
        for (;;) {
            int size_bits = 0;
            // At most a half of the family: the whole family was split above.
            while (size_bits < bits - 1) {
                Number size = Number(1) << (size_bits + 1);
                bool aligned = (at & (size - 1)) == 0;
                bool fits = range.last - at >= size - 1;
                if (!aligned || !fits) break;
                ++size_bits;
            }
            prefixes.push_back({from_number(at, ipv6), bits - size_bits});
            Number block_last = at + ((Number(1) << size_bits) - 1);
            if (block_last >= range.last) break;
            at = block_last + 1;
        }
    }
    return prefixes;
}

asio::ip::address tun_gateway(const Prefix& first_address) {
    bool ipv6 = first_address.address.is_v6();
    if (first_address.length == (ipv6 ? 128 : 32)) return first_address.address;
    return from_number(to_number(first_address.address) + 1, ipv6);
}

}  // namespace pyrrox::kernel
