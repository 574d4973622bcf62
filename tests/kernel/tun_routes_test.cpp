// The fewest prefixes for a family's TUN routes, and the family's gateway.
#include <gtest/gtest.h>

#include "tun_routes.h"

namespace pyrrox::kernel {
namespace {

std::vector<Prefix> prefixes(const std::vector<std::string>& texts) {
    std::vector<Prefix> out;
    for (const auto& text : texts) out.push_back(*parse_prefix(text));
    return out;
}

std::vector<std::string> texts(const std::vector<Prefix>& values) {
    std::vector<std::string> out;
    for (const auto& value : values) out.push_back(value.text());
    return out;
}

TEST(KernelTunRoutes, FewestPrefixesOfTheRequiredSet) {
    struct Case {
        bool ipv6;
        std::vector<std::string> route, exclude, expected;
    };
    const std::vector<Case> cases = {
        {false, {}, {}, {"0.0.0.0/1", "128.0.0.0/1"}},
        {true, {}, {}, {"::/1", "8000::/1"}},
        {false, {}, {"0.0.0.0/0"}, {}},
        {true, {}, {"::/0"}, {}},
        {false, {}, {"128.0.0.0/1"}, {"0.0.0.0/1"}},
        {false, {}, {"0.0.0.0/32"}, {"0.0.0.1/32", "0.0.0.2/31", "0.0.0.4/30", "0.0.0.8/29", "0.0.0.16/28",
                                     "0.0.0.32/27", "0.0.0.64/26", "0.0.0.128/25", "0.0.1.0/24", "0.0.2.0/23",
                                     "0.0.4.0/22", "0.0.8.0/21", "0.0.16.0/20", "0.0.32.0/19", "0.0.64.0/18",
                                     "0.0.128.0/17", "0.1.0.0/16", "0.2.0.0/15", "0.4.0.0/14", "0.8.0.0/13",
                                     "0.16.0.0/12", "0.32.0.0/11", "0.64.0.0/10", "0.128.0.0/9", "1.0.0.0/8",
                                     "2.0.0.0/7", "4.0.0.0/6", "8.0.0.0/5", "16.0.0.0/4", "32.0.0.0/3",
                                     "64.0.0.0/2", "128.0.0.0/1"}},
        {false, {"10.0.0.0/8", "11.0.0.0/8"}, {"10.128.0.0/9"}, {"10.0.0.0/9", "11.0.0.0/8"}},
        {false, {"10.1.2.3/16"}, {}, {"10.1.0.0/16"}},
        {true, {"2001:db8::/32", "10.0.0.0/8"}, {"2001:db8::/33"}, {"2001:db8:8000::/33"}},
        {false, {"2001:db8::/32"}, {}, {"0.0.0.0/1", "128.0.0.0/1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route.empty() ? "whole family" : c.route.front());
        EXPECT_EQ(texts(tun_route_prefixes(c.ipv6, prefixes(c.route), prefixes(c.exclude))), c.expected);
    }
}

TEST(KernelTunRoutes, GatewayIsTheFirstAddressPlusOneUnlessFullLength) {
    EXPECT_EQ(tun_gateway(*parse_prefix("172.19.0.1/30")).to_string(), "172.19.0.2");
    EXPECT_EQ(tun_gateway(*parse_prefix("fdfe:dcba:9876::1/126")).to_string(), "fdfe:dcba:9876::2");
    EXPECT_EQ(tun_gateway(*parse_prefix("172.19.0.1/32")).to_string(), "172.19.0.1");
}

}  // namespace
}  // namespace pyrrox::kernel
