// TUN CIDRs as 128-bit ranges: strict parsing, cutting out exclusions, and
// merging what touches.
#include "services/network/system_route_native_tun/address_ranges.h"

#include <gtest/gtest.h>

namespace pyrrox::system_route_native_tun {
namespace {

// Tests the arithmetic on TUN address ranges: a CIDR becomes a first and last value, exclusions
// are subtracted, and touching pieces are merged. Both ends are inclusive and both families use
// 128-bit numbers, with the family kept alongside. This helper builds the expected IPv4 ranges
// from text and dereferences the parse results unchecked, so its arguments must be valid
// addresses.
TunAddressRange v4(const std::string& first, const std::string& last) {
    return {ip::Family::V4, address_value(*ip::parse_address(first)), address_value(*ip::parse_address(last))};
}

TEST(TunCidr, ParsesStrictlyIntoFirstAndLast) {
    EXPECT_EQ(*parse_native_tun_cidr("172.19.0.1/30"), v4("172.19.0.0", "172.19.0.3"));
    // A single leading plus sign is accepted in the prefix, while the list below refuses a bare
    // plus and a double one.
    EXPECT_EQ(*parse_native_tun_cidr("10.1.2.3/+8"), v4("10.0.0.0", "10.255.255.255"));
    // With prefix 0 all 32 bits are free, the edge case where a mask made by shifting the full
    // width would go wrong.
    EXPECT_EQ(*parse_native_tun_cidr("1.2.3.4/0"), v4("0.0.0.0", "255.255.255.255"));
    auto all6 = *parse_native_tun_cidr("::/0");
    EXPECT_EQ(all6.first, 0u);
    EXPECT_EQ(all6.last, ~U128{0});
    auto host6 = *parse_native_tun_cidr("fdfe:dcba:9876::1/128");
    EXPECT_EQ(host6.first, host6.last);
    auto upper = *parse_native_tun_cidr("8000::/1");
    // A prefix of 1 fixes only the top bit, so the range starts at 2^127.
    EXPECT_EQ(upper.first, U128{1} << 127);

    // The last cases separate two errors. 4294967296 is 2^32 and no longer fits in 32 bits, so it
    // is invalid as a number; 4294967295 still fits and is refused only for its range.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"172.19.0.1", "native TUN CIDR is invalid"},
        {"172.19.0/24", "native TUN CIDR address is invalid"},
        {"[::1]/64", "native TUN CIDR address is invalid"},
        {"1.2.3.4/", "native TUN CIDR prefix is invalid"},
        {"1.2.3.4/+", "native TUN CIDR prefix is invalid"},
        {"1.2.3.4/-1", "native TUN CIDR prefix is invalid"},
        {"1.2.3.4/++1", "native TUN CIDR prefix is invalid"},
        {"1.2.3.4/1 ", "native TUN CIDR prefix is invalid"},
        {"1.2.3.4/4294967296", "native TUN CIDR prefix is invalid"},
        {"1.2.3.4/33", "native TUN CIDR prefix is out of range"},
        {"1.2.3.4/4294967295", "native TUN CIDR prefix is out of range"},
        {"::/129", "native TUN CIDR prefix is out of range"},
    };
    for (const auto& [text, message] : bad) {
        auto r = parse_native_tun_cidr(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

// A cut can leave two pieces, one or none. Each remaining piece ends one below the cut or starts
// one above it.
TEST(TunRanges, SubtractGivesTheOutsidePieces) {
    auto whole = v4("10.0.0.0", "10.255.255.255");
    EXPECT_EQ(subtract_address_range(whole, v4("11.0.0.0", "11.0.0.255")), std::vector{whole});
    EXPECT_EQ(subtract_address_range(whole, v4("9.0.0.0", "9.255.255.255")), std::vector{whole});
    EXPECT_EQ(subtract_address_range(whole, v4("10.1.0.0", "10.1.255.255")),
              (std::vector{v4("10.0.0.0", "10.0.255.255"), v4("10.2.0.0", "10.255.255.255")}));
    EXPECT_EQ(subtract_address_range(whole, v4("9.0.0.0", "10.0.255.255")), std::vector{v4("10.1.0.0", "10.255.255.255")});
    EXPECT_TRUE(subtract_address_range(whole, v4("0.0.0.0", "255.255.255.255")).empty());
    // The top of IPv6 and the bottom of IPv4 do not wrap.
    TunAddressRange all6{ip::Family::V6, 0, ~U128{0}};
    // The cut ends at the largest 128-bit value. Adding 1 to find a right piece would wrap to 0,
    // so only the left piece may come back.
    TunAddressRange top{ip::Family::V6, ~U128{0}, ~U128{0}};
    EXPECT_EQ(subtract_address_range(all6, top), (std::vector<TunAddressRange>{{ip::Family::V6, 0, ~U128{0} - 1}}));
    // The mirror case: the cut starts at 0, where subtracting 1 would wrap, so there is no left
    // piece.
    EXPECT_EQ(subtract_address_range(v4("0.0.0.0", "0.0.0.255"), v4("0.0.0.0", "0.0.0.0")),
              std::vector{v4("0.0.0.1", "0.0.0.255")});
}

TEST(TunRanges, NormalizeMergesOverlappingAndAdjacent) {
    EXPECT_EQ(normalize_address_ranges({v4("10.128.0.0", "10.255.255.255"), v4("10.0.0.0", "10.127.255.255")}),
              std::vector{v4("10.0.0.0", "10.255.255.255")});
    // The range .5 to .7 lies inside .0 to .9 and must not pull the merged end back to .7. Since
    // .10 and .11 are missing, .12 stays separate.
    EXPECT_EQ(normalize_address_ranges({v4("10.0.0.0", "10.0.0.9"), v4("10.0.0.5", "10.0.0.7"), v4("10.0.0.12", "10.0.0.12")}),
              (std::vector{v4("10.0.0.0", "10.0.0.9"), v4("10.0.0.12", "10.0.0.12")}));
    TunAddressRange low{ip::Family::V6, 0, U128{1} << 127};
    TunAddressRange high{ip::Family::V6, (U128{1} << 127) + 1, ~U128{0}};
    // Already contained in the range before it, which ends at the same maximum. Testing adjacency
    // by adding 1 to that end would overflow.
    TunAddressRange top{ip::Family::V6, ~U128{0}, ~U128{0}};
    EXPECT_EQ(normalize_address_ranges({top, high, low}), (std::vector<TunAddressRange>{{ip::Family::V6, 0, ~U128{0}}}));
    EXPECT_TRUE(normalize_address_ranges({}).empty());
}

}  // namespace
}  // namespace pyrrox::system_route_native_tun
