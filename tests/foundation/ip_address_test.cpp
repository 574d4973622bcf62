// IPv6 addresses read from their text forms and written in the RFC 5952 form.
#include "foundation/ip_address.h"

#include <gtest/gtest.h>

namespace pyrrox::ip {
namespace {

TEST(Ipv6Text, ParsesTextFormsAndWritesTheCanonicalOne) {
    struct Case {
        std::string text;
        std::string canonical;
    };
    for (const auto& c : std::vector<Case>{
             {"::", "::"},
             {"::1", "::1"},
             {"2001:0DB8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
             {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
             {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
             {"fe80::", "fe80::"},
             {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
             {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
             {"64:ff9b::192.0.2.1", "64:ff9b::c000:201"},
         }) {
        SCOPED_TRACE(c.text);
        auto bytes = parse_ipv6(c.text);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(format_ipv6(*bytes), c.canonical);
    }
    for (const char* bad : {"", ":", ":::", "1::2::3", "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7", "12345::", "fe80::1%7",
                            "[::1]", "::1 ", "1:", ":1", "g::", "::1.2.3", "1:2:3:4:5:6:7:1.2.3.4", "192.0.2.1"}) {
        EXPECT_FALSE(parse_ipv6(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace pyrrox::ip
