#include "services/network/system_route_native_tun/address_ranges.h"

#include <algorithm>
#include <string>

namespace pyrrox::system_route_native_tun {

U128 address_value(const ip::Address& address) {
    U128 value = 0;
    std::size_t width = address.family == ip::Family::V4 ? 4 : 16;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | address.bytes[i];
    return value;
}

ip::Address address_of_value(ip::Family family, U128 value) {
    ip::Address out;
    out.family = family;
    std::size_t width = family == ip::Family::V4 ? 4 : 16;
    for (std::size_t i = width; i-- > 0;) {
        out.bytes[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

U128 family_last(ip::Family family) {
    return family == ip::Family::V4 ? U128{0xFFFFFFFFu} : ~U128{0};
}

Result<TunAddressRange> parse_native_tun_cidr(std::string_view text) {
    auto slash = text.find('/');
    if (slash == std::string_view::npos) return fail("native TUN CIDR is invalid");
    auto address = ip::parse_address(text.substr(0, slash));
    if (!address) return fail("native TUN CIDR address is invalid");
    auto digits = text.substr(slash + 1);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return fail("native TUN CIDR prefix is invalid");
    std::uint64_t prefix = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("native TUN CIDR prefix is invalid");
        prefix = prefix * 10 + static_cast<std::uint64_t>(c - '0');
        if (prefix > 0xFFFFFFFFu) return fail("native TUN CIDR prefix is invalid");
    }
    unsigned width = address->family == ip::Family::V4 ? 32 : 128;
    if (prefix > width) return fail("native TUN CIDR prefix is out of range");
    U128 all = family_last(address->family);
    unsigned host_bits = width - static_cast<unsigned>(prefix);
    U128 host = host_bits == 128 ? ~U128{0} : ((U128{1} << host_bits) - 1);
    U128 value = address_value(*address);
    return TunAddressRange{address->family, value & ~host & all, (value | host) & all};
}

std::vector<TunAddressRange> subtract_address_range(const TunAddressRange& range, const TunAddressRange& excluded) {
    if (excluded.last < range.first || excluded.first > range.last) return {range};
    std::vector<TunAddressRange> pieces;
    if (range.first < excluded.first) pieces.push_back({range.family, range.first, excluded.first - 1});
    if (range.last > excluded.last) pieces.push_back({range.family, excluded.last + 1, range.last});
    return pieces;
}

std::vector<TunAddressRange> normalize_address_ranges(std::vector<TunAddressRange> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    });
    std::vector<TunAddressRange> out;
    for (const auto& r : ranges) {
        if (!out.empty()) {
            U128 after = out.back().last == ~U128{0} ? out.back().last : out.back().last + 1;
            if (r.first <= after) {
                out.back().last = std::max(out.back().last, r.last);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace pyrrox::system_route_native_tun
