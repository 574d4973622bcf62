// The one address rule of every report writer: each spelling of an address
// is one address, the keep list stays, everything else goes; the self check's
// finder sees what the rule takes, and a second pass changes nothing.
#include "services/recording/redaction/address_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/recording/redaction/address_check.h"
#include "services/recording/redaction/free_text_redaction.h"

namespace pyrrox::diagnostic_redaction {
namespace address_rule_test {
namespace {

using Findings = std::vector<std::string>;

// A machine with a global, a temporary and an EUI-64 link-local IPv6
// address, an IPv6 gateway, a LAN address, gateway and DNS server of its own,
// and a node given by a bracketed IPv6 literal.
NodeIdentity machine_and_node() {
    NodeIdentity identity = node_identity_of(json::Value{{"url", "vless://u@[2001:db8:5::7]:443?type=tcp#n"}});
    identity.add_local_network(json::Value{
        {"localIpv4", "192.168.1.23"},
        {"nextHop", "192.168.1.1"},
        {"localIpv6", "2001:db8:1::23"},
        {"ipv6NextHop", "fe80::77:1"},
        {"localNetworkCidr", "192.168.1.0/24"},
        {"capturedAt", "2026-12-31T10:00:00+00:00"},
        {"networkSignature",
         "ipv4|12|Ethernet|192.168.1.23|192.168.1.1|192.168.1.1,9.9.9.9|ipv6|12|Ethernet|2001:db8:1::23|fe80::77:1|64"},
    });
    identity.add_local_address("2001:db8:1:0:a1b2:c3d4:e5f6:7788");     // temporary
    identity.add_local_address("fe80::30be:3dff:fec4:b540");           // link-local
    return identity;
}

// What a report writer makes of a message: the free text, then the identities.
std::string as_reported(const std::string& text, const NodeIdentity& identity) {
    return redact_node_identities(redact_free_text(text, false), identity, false);
}

struct Row {
    std::string text;
    std::string reported;
    Findings seen;      // what the self check finds in the text as it was
    Findings unnamed;   // what it finds there with nothing named
};

TEST(AddressRule, EverySpellingGoesTheKeepListStaysAndTheSelfCheckSeesWhatGoes) {
    const NodeIdentity identity = machine_and_node();
    const Findings local = {"local-address"};
    const Findings node = {"node-address"};
    const Findings other = {"ip-address"};
    const Findings none;
    const Row rows[] = {
        // The machine's own addresses in each spelling.
        {"lan 192.168.1.23", "lan [REDACTED-IP]", local, other},
        {"lan 192.168.001.023 padded", "lan [REDACTED-IP] padded", local, other},
        {"ip:192.168.1.23", "ip:[REDACTED-IP]", local, other},
        {"mapped ::ffff:192.168.1.23", "mapped [REDACTED-IP]", local, other},
        {"mapped ::ffff:192.168.1.23:443 port", "mapped [REDACTED-IP] port", local, other},
        {"hex mapped ::ffff:c0a8:117", "hex mapped [REDACTED-IP]", local, other},
        {"ip:2001:db8:1::23", "ip:[REDACTED-IP]", local, other},
        {"addr:2001:db8:1::23", "addr:[REDACTED-IP]", local, other},
        {"2001:0db8:0001:0000:0000:0000:0000:0023", "[REDACTED-IP]", local, other},
        {"expanded 2001:db8:1:0:0:0:0:23.", "expanded [REDACTED-IP].", local, other},
        {"temporary 2001:db8:1:0:a1b2:c3d4:e5f6:7788", "temporary [REDACTED-IP]", local, other},
        {"fe80::30be:3dff:fec4:b540%Ethernet up", "[REDACTED-IP] up", local, other},
        {"gw:fe80:0:0:0:0:0:77:1", "gw:[REDACTED-IP]", local, other},
        {"gw [fe80::77:1%12]:53", "gw [REDACTED-IP]", local, other},
        {"dns 192.168.1.1,9.9.9.9", "dns [REDACTED-IP],[REDACTED-IP]", local, other},
        // The LAN's prefix and the user's line.
        {"cidr 192.168.1.0/24", "cidr [REDACTED-IP]/24", other, other},
        {"prefix 2001:db8:1::/64", "prefix [REDACTED-IP]/64", other, other},
        {"prefix 2001:db8:1::", "prefix [REDACTED-IP]", other, other},
        // The node's address and others, bare, bracketed, glued or quoted.
        {"ip:2001:db8:5::7", "ip:[REDACTED-IP]", node, other},
        {"node [2001:db8:5::7]:443", "node [REDACTED-IP]", node, other},
        {"dial at203.0.113.7:443 failed", "dial at[REDACTED-IP] failed", other, other},
        {"peer 203.0.113.7:443", "peer [REDACTED-IP]", other, other},
        {"\"198.51.100.9\"", "\"[REDACTED-IP]\"", other, other},
        // A zone is interface-name characters only.
        {"a [fe80::1%x and more words ]", "a [[REDACTED-IP] and more words ]", other, other},
        // Taking one address with its port leaves no other behind it.
        {"203.0.113.7:4431.2.3.4", "[REDACTED-IP]:4431.2.3.4", other, other},
        {"1.2.3.4:5::6", "[REDACTED-IP]:[REDACTED-IP]", other, other},
        // The keep list: loopback with its port, unspecified, the client's own
        // TUN and its DNS server, the routes its TUN setup installs.
        {"nothing listens on 127.0.0.1:22109", "nothing listens on 127.0.0.1:22109", none, none},
        {"echo 127.0.0.2 and [::1]:443", "echo 127.0.0.2 and [::1]:443", none, none},
        {"bind 0.0.0.0:0 and [::]:53", "bind 0.0.0.0:0 and [::]:53", none, none},
        {"tun 172.19.0.1/30 dns 172.19.0.2", "tun 172.19.0.1/30 dns 172.19.0.2", none, none},
        {"tun fdfe:dcba:9876::1/126 dns fdfe:dcba:9876::2", "tun fdfe:dcba:9876::1/126 dns fdfe:dcba:9876::2", none, none},
        {"routes 0.0.0.0/1 128.0.0.0/1 ::/1 8000::/1", "routes 0.0.0.0/1 128.0.0.0/1 ::/1 8000::/1", none, none},
        {"exclude 192.168.0.0/16 10.0.0.0/8", "exclude 192.168.0.0/16 10.0.0.0/8", none, none},
        {"direct-lan [\"::1/128\", \"fc00::/7\", \"fe80::/10\"]", "direct-lan [\"::1/128\", \"fc00::/7\", \"fe80::/10\"]", none, none},
        {"lan fe80::/64", "lan [REDACTED-IP]/64", other, other},
        // Next to a kept one, what is not kept goes.
        {"128.0.0.0/2 172.19.0.5 10.0.0.0/9", "[REDACTED-IP]/2 [REDACTED-IP] [REDACTED-IP]/9", other, other},
        // A prefix is kept only with its whole length after it.
        {"8000::/1::", "[REDACTED-IP]/[REDACTED-IP]", other, other},
        // No address: a time, a version, a longer run, a MAC, C++ names.
        {"at 12:30, v2.0.1, 1.2.3.4.5, 300.1.1.1", "at 12:30, v2.0.1, 1.2.3.4.5, 300.1.1.1", none, none},
        {"mac 00:1a:2b:3c:4d:5e", "mac 00:1a:2b:3c:4d:5e", none, none},
        {"threw std::bad_alloc in Foo::bad", "threw std::bad_alloc in Foo::bad", none, none},
        {"at 2026-12-31T17:13:02.123+00:00", "at 2026-12-31T17:13:02.123+00:00", none, none},
        {"abc::def::1 and 1:2:3:4:5:6:7:8:9:10", "abc::def::1 and 1:2:3:4:5:6:7:8:9:10", none, none},
        {"build 10.0.19045.3803 at 12:30:45", "build 10.0.19045.3803 at 12:30:45", none, none},
        // The machine's and the node's addresses whatever stands around them.
        {"dial at2001:db8:1::23 failed", "dial at[REDACTED-IP] failed", local, none},
        {"ip2001:db8:5::7", "ip[REDACTED-IP]", node, none},
        {"addr_fe80::77:1", "addr_[REDACTED-IP]", local, none},
        {"atfe80::30be:3dff:fec4:b540%Ethernet", "at[REDACTED-IP]", local, none},
        {"ip:::ffff:c0a8:117", "ip:[REDACTED-IP]", local, other},
        {"gw:::ffff:c0a8:101", "gw:[REDACTED-IP]", local, other},
        {"Address::2001:db8:1::23", "Address::[REDACTED-IP]", local, none},
        {"x::fe80::77:1", "x::[REDACTED-IP]", local, none},
        {"192.168.1.23.443", "[REDACTED-IP].443", local, none},
        {"v1.2.192.168.1.23", "v1.2.[REDACTED-IP]", local, none},
        {"2001:db8:1::23::", "[REDACTED-IP]::", local, none},
        {"int 3232235799 hex 0xC0A80117 octal 0300.0250.01.027",
         "int [REDACTED-IP] hex [REDACTED-IP] octal [REDACTED-IP]", local, none},
        {"url 2001%3Adb8%3A1%3A%3A23", "url [REDACTED-IP]", local, none},
        {"ptr 3.2.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa",
         "ptr [REDACTED-IP].ip6.arpa", local, none},
        {"ptr 23.1.168.192.in-addr.arpa", "ptr [REDACTED-IP].in-addr.arpa", {"ip-address", "local-address"}, other},
        // An address that is no one's glued to a word, and what only looks like one.
        {"dial at2001:db8:9::1 and x::2001:db8:9::2 and ip:::ffff:cb00:7107",
         "dial at[REDACTED-IP] and x::[REDACTED-IP] and ip:[REDACTED-IP]", other, other},
        {"Foo::dead:beef std::map::at v12:30:45 ns::ab::cd", "Foo::dead:beef std::map::at v12:30:45 ns::ab::cd", none, none},
        {std::string(100, 'a') + ":2001:db8:5::7", std::string(100, 'a') + ":[REDACTED-IP]", node, none},
        {std::string(60, '1') + "." + std::string(60, '2') + "::fe80::77:1", std::string(60, '1') + "." +
         std::string(60, '2') + "::[REDACTED-IP]", local, none},
        // A zone is an interface name or index; an address standing where a
        // zone would is an address, whoever's it is.
        {"127.0.0.1::%2.0.0.4", "127.0.0.1::%[REDACTED-IP]", other, other},
        {"peer [::1%198.51.100.7]:443", "peer [::1%[REDACTED-IP]]:443", other, other},
        {"dial ::1%10.20.30.40 failed", "dial ::1%[REDACTED-IP] failed", other, other},
        {"via ::1%192.168.1.23", "via ::1%[REDACTED-IP]", local, other},
        {"gw fe80::77:1%10.20.30.40", "gw [REDACTED-IP]%[REDACTED-IP]", {"ip-address", "local-address"}, other},
        {"lo ::1%1 and [::1%Loopback]:53 and ::%eth0.", "lo ::1%1 and [::1%Loopback]:53 and ::%eth0.", none, none},
        // Any spelling of a named address is seen, whatever else is named.
        {" 2001:db8:1:0::23 ", " [REDACTED-IP] ", local, other},
        {" 2001:db8:1::0:23 ", " [REDACTED-IP] ", local, other},
        {" 2001:db8:1:0:0::23 ", " [REDACTED-IP] ", local, other},
        {" 2001:0db8:1::23 ", " [REDACTED-IP] ", local, other},
        {" 0300.0250.1.23 ", " [REDACTED-IP] ", local, none},
        {" 0300.0250.0001.0027 ", " [REDACTED-IP] ", local, none},
        {" 2001:db8:1::0.0.0.35 ", " [REDACTED-IP] ", local, other},
        // The forms of the URL host parser and inet_aton: short, hexadecimal
        // parts, hexadecimal or octal integers, any leading zeros.
        {"short 192.168.279 and 192.11010327", "short [REDACTED-IP] and [REDACTED-IP]", local, none},
        {"hex 0xc0.0xa8.0x1.0x17 and 0x0c0a80117", "hex [REDACTED-IP] and [REDACTED-IP]", local, none},
        {"octal 030052000427 and 0300.0250.01.0000000001", "octal [REDACTED-IP] and [REDACTED-IP]", local, none},
        // A dotted tail inside a longer dotted run, as "192.168.1.23.443".
        {"2001:db8:1::0.0.0.35.443", "[REDACTED-IP].443", local, none},
        {"gw fe80::0.119.0.1.443", "gw [REDACTED-IP].443", local, none},
    };
    for (const Row& row : rows) {
        const std::string once = as_reported(row.text, identity);
        EXPECT_EQ(once, row.reported) << row.text;
        EXPECT_EQ(as_reported(once, identity), once) << "again: " << row.text;
        // The self check reads the text on its own terms: it finds what the
        // rule would take even with the rule switched off.
        EXPECT_EQ(find_node_identities(row.text, identity, false), row.seen) << row.text;
        EXPECT_EQ(find_node_identities(row.text, NodeIdentity{}, false), row.unnamed) << "unnamed: " << row.text;
        EXPECT_EQ(find_node_identities(once, identity, false), none) << "left in: " << once;
        // The debug mode keeps every address.
        EXPECT_EQ(find_node_identities(row.text, identity, true), none) << row.text;
    }
}

TEST(AddressRule, TheMachinesOwnAddressGoesEvenWhereTheKeepListWouldHoldIt) {
    const std::vector<ip::Address> named = {*read_address("10.0.0.0")};
    EXPECT_EQ(redact_addresses("exclude 10.0.0.0/8", named), "exclude [REDACTED-IP]/8");
    EXPECT_EQ(redact_addresses("exclude 10.0.0.0/8"), "exclude 10.0.0.0/8");
    // A DNS server the keep list holds is the client's own (its TUN's, which
    // the machine lists while connected); an adapter of the machine's inside
    // the keep list (another program's virtual switch) is the machine's and
    // goes, and so does every spelling of it; loopback is never the machine's.
    NodeIdentity identity;
    identity.add_local_network(json::Value{
        {"localIpv4", "172.19.0.1"},
        {"nextHop", "127.0.0.1"},
        {"localIpv6", "fdfe:dcba:9876::3"},
        {"capturedAt", "x"},
        {"networkSignature", "ipv4|7|vEthernet|172.19.0.1|172.19.0.3|172.19.0.2|ipv6|7|vEthernet|::1|::|64"}});
    EXPECT_EQ(identity.local_addresses, (std::vector<std::string>{"172.19.0.1", "fdfe:dcba:9876::3", "172.19.0.3"}));
    EXPECT_EQ(redact_node_identities("switch 172.19.0.1 dns 172.19.0.2 via 172.19.0.3 lo 127.0.0.1", identity, false),
              "switch [REDACTED-IP] dns 172.19.0.2 via [REDACTED-IP] lo 127.0.0.1");
}

// What the rule gives holds nothing it would take again, and nothing the
// self check sees: texts where a cut leaves a piece that reads as another
// address, among them what the fuzzer found.
TEST(AddressRule, OnePassSettles) {
    const NodeIdentity identity = machine_and_node();
    const KnownAddresses named(identity.named_addresses());
    const std::string texts[] = {
        "::127.0.0.1::127.0.0.1::4",
        "::127.0.0.1::4",
        "1::127.0.0.1::2:3",
        "::1::2001:db8:1::23::1",
        "192.168.1.23::ffff:c0a8:117::1",
        "fe80::77:1::fe80::77:1",
        "0xc0a801170xc0a80117",
        "3232235799.3232235799",
        "fe80::" + std::string(100, '.') + "8.5.1.9\"",
        "8:::0:0.1.0.9",
        // Kept loopback addresses, each also the tail of an IPv6 address that
        // goes once what follows it is cut, from further back than one
        // address is long.
        [] {
            std::string text;
            for (int i = 0; i < 9; ++i) text += "::127.0.0.1";
            return text + "::12";
        }(),
    };
    for (const std::string& text : texts) {
        for (const KnownAddresses* known : {&named, static_cast<const KnownAddresses*>(nullptr)}) {
            std::string once = text;
            known ? redact_addresses_in(once, *known) : redact_addresses_in(once);
            std::string twice = once;
            EXPECT_FALSE(known ? redact_addresses_in(twice, *known) : redact_addresses_in(twice))
                << text << " -> " << once << " -> " << twice;
            const AddressesLeft left = find_addresses_left(once, known ? identity.named_addresses() : std::vector<ip::Address>{});
            EXPECT_TRUE(left.named.empty() && !left.other) << text << " -> " << once;
        }
    }
}

TEST(AddressRule, TheFinderReadsEachSpellingAsOneAddress) {
    const auto found = find_addresses("a [2001:db8::1%eth0]:443, b 10.0.0.1:80; c ::ffff:10.0.0.2:8080");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(ip::format_address(found[0].address), "2001:db8::1");
    EXPECT_EQ(found[0].start, 2u);
    EXPECT_EQ(found[0].end, 2u + std::string("[2001:db8::1%eth0]:443").size());
    EXPECT_EQ(ip::format_address(found[1].address), "10.0.0.1");
    EXPECT_EQ(ip::format_address(found[2].address), "::ffff:10.0.0.2");
    EXPECT_EQ(found[2].end, std::string("a [2001:db8::1%eth0]:443, b 10.0.0.1:80; c ::ffff:10.0.0.2:8080").size());
}

}  // namespace
}  // namespace address_rule_test
}  // namespace pyrrox::diagnostic_redaction
