// Free text of callers and of the service (messages, keys, node names) and a
// node's own identities, taken out of what is recorded or reported.
#include "services/recording/redaction/free_text_redaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/recording/redaction/json_secret_redaction.h"

namespace pyrrox::diagnostic_redaction {
namespace free_text_test {
namespace {

// Passed as the last flag of the redactions below. With kDebug, hosts and addresses stay readable;
// UUIDs and proxy links go in both modes.
constexpr bool kDebug = true;
constexpr bool kDefault = false;

// One UUID in three spellings: dashed, upper case and without dashes. An identity read from a
// record holds the dashed lower-case form, so a comparison of raw text would miss the other two.
const std::string kUuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
const std::string kUpperUuid = "B831381D-6324-4D53-AD4F-8CDA48B30811";
const std::string kBareUuid = "b831381d63244d53ad4f8cda48b30811";
const std::string kLink = "vless://" + kUuid + "@edge.example.net:443?type=tcp#HK";

// Carries no key, unlike the value cases: these redactions judge the text alone. The node name
// test reuses it.
struct TextCase {
    bool debug;
    std::string text;
    std::string expected;
};

// Expected texts are compared whole, so a case also proves what must survive around a marker: the
// comma after an address, the bracket around a UUID, the word before a link.
TEST(FreeTextRedaction, EveryUuidFormEveryLinkFormAndBracketedAddresses) {
    // The encoded links hold %40 or %2540 in place of a plain at sign, which is why they end as
    // [REDACTED-PROXY-URL] in place and not as the whole-text marker that the plain link gets.
    const TextCase cases[] = {
        // UUIDs with or without dashes, any case, whatever touches them.
        {kDefault, "id " + kBareUuid, "id [REDACTED-UUID]"},
        {kDebug, "id " + kUpperUuid, "id [REDACTED-UUID]"},
        {kDefault, "node-" + kUuid + "x", "node-[REDACTED-UUID]x"},
        {kDebug, "{" + kUuid + "}", "{[REDACTED-UUID]}"},
        {kDefault, "urn:uuid:" + kUpperUuid, "urn:uuid:[REDACTED-UUID]"},
        // A 64-digit digest is no UUID.
        {kDefault, "sha256:" + kBareUuid + kBareUuid, "sha256:" + kBareUuid + kBareUuid},
        // Share links, the separator plain or percent-encoded once or twice.
        {kDefault, "bad " + kLink + " end", "[REDACTED-AUTH-URL]"},
        {kDefault, "bad " + kLink.substr(0, 12) + " end", "bad [REDACTED-PROXY-URL] end"},
        {kDebug, "a=vless%3A%2F%2F" + kUuid + "%40h%3A1 b", "a=[REDACTED-PROXY-URL] b"},
        {kDefault, "x TROJAN%253A%252F%252Fpass%2540h z", "x [REDACTED-PROXY-URL] z"},
        {kDefault, "hysteria2%3a//h:1", "[REDACTED-PROXY-URL]"},
        {kDefault, "100%3A off", "100%3A off"},
        // Bracketed addresses, with or without a port, in the default mode.
        {kDefault, "refused at [192.0.2.8]:18620 now", "refused at [REDACTED-IP] now"},
        {kDefault, "[fe80::1]:443 and [2001:db8::1]", "[REDACTED-IP] and [REDACTED-IP]"},
        {kDebug, "refused at [127.0.2.8]:18620", "refused at [127.0.2.8]:18620"},
        {kDefault, "[REDACTED-UUID] [not-an-address]", "[REDACTED-UUID] [not-an-address]"},
        // An address in a message, with or without a port, bare too; in the
        // default mode only. A time, a version or a longer number is none.
        {kDefault, "forged - 192.0.2.8:443", "forged - [REDACTED-IP]"},
        {kDefault, "dial 203.0.113.7, then 2001:db8::1 and fe80::1%12.", "dial [REDACTED-IP], then [REDACTED-IP] and [REDACTED-IP]."},
        {kDefault, "from=10.0.0.5:51820;", "from=[REDACTED-IP];"},
        {kDebug, "forged - 192.0.2.8:443", "forged - 192.0.2.8:443"},
        {kDefault, "at 12:30, v2.0.1, 1.2.3.4.5, 300.1.1.1, abc::def::1", "at 12:30, v2.0.1, 1.2.3.4.5, 300.1.1.1, abc::def::1"},
        // What the value redaction of a message removes, as before.
        {kDefault, "token=abc; next", "token=[REDACTED]; next"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_free_text(c.text, c.debug), c.expected) << c.text;
    // A text may pass through the redaction more than once, so its own output must be a fixed
    // point. The markers are bracketed like an IPv6 address, and "token=[REDACTED]" still looks
    // like an assignment; neither may be taken again.
    for (const auto& c : cases) {
        const std::string once = redact_free_text(c.text, c.debug);
        EXPECT_EQ(redact_free_text(once, c.debug), once) << "again: " << c.text;
    }
}

TEST(NodeNameRedaction, NoIdentityAndInTheDefaultModeNoHost) {
    // The node's own identity, with the host in lower case. "EDGE.Example.NET:443" must still
    // match it, and the port goes along with the host.
    NodeIdentity own;
    own.uuids = {kUuid};
    own.hosts = {"edge.example.net"};
    own.addresses = {"203.0.113.7"};
    const TextCase cases[] = {
        {kDefault, "HK 01 " + kBareUuid, "HK 01 [REDACTED-UUID]"},
        {kDefault, "HK edge.example.net", "HK [REDACTED-DOMAIN]"},
        {kDefault, "HK EDGE.Example.NET:443", "HK [REDACTED-DOMAIN]"},
        {kDefault, "other.example.org, 127.0.2.7:443.", "[REDACTED-DOMAIN], [REDACTED-IP]."},
        {kDefault, "v6 [::1]:443 / [2001:db8::1] / 2001:db8::2", "v6 [REDACTED-IP] / [REDACTED-IP] / [REDACTED-IP]"},
        {kDefault, "Tokyo v2.0 at 12:30 (100%)", "Tokyo v2.0 at 12:30 (100%)"},
        {kDefault, kLink, "[REDACTED-PROXY-URL]"},
        {kDefault, "203.0.113.70 not 203.0.113.7", "[REDACTED-IP] not [REDACTED-IP]"},
        // The debug mode keeps hosts and addresses, never the UUID.
        {kDebug, "HK edge.example.net " + kBareUuid, "HK edge.example.net [REDACTED-UUID]"},
        {kDebug, "at 203.0.113.7", "at 203.0.113.7"},
    };
    for (const auto& c : cases) EXPECT_EQ(redact_node_name(c.text, c.debug, own), c.expected) << c.text;
}

TEST(NodeIdentity, FromTheRecordAndOutOfAnyText) {
    // The link supplies the UUID and the address, serverHost the host. All are normalised on the
    // way in: the UUID gains its dashes, the address loses brackets and port, and the host becomes
    // lower case.
    const json::Value record = {{"url", "vless://" + kBareUuid + "@[2001:db8::1]:443?type=tcp#x"},
                                {"serverHost", "Edge.Example.net"}};
    const NodeIdentity identity = node_identity_of(record);
    EXPECT_EQ(identity.uuids, std::vector<std::string>{kUuid});
    EXPECT_EQ(identity.addresses, std::vector<std::string>{"2001:db8::1"});
    EXPECT_EQ(identity.hosts, std::vector<std::string>{"edge.example.net"});
    // A url that is no string, or a record that is no object, gives an empty identity and does not
    // throw.
    EXPECT_TRUE(node_identity_of(json::Value{{"url", 5}}).empty());
    EXPECT_TRUE(node_identity_of(json::Value("vless://x@y")).empty());

    // Holds each identity in a form that differs from the stored one, plus a near miss:
    // myedge.example.net ends with the host but is another name, so a plain substring search would
    // damage it.
    const std::string text = "u " + kUpperUuid + " " + kBareUuid + " at [2001:db8::1]:443 or 2001:db8::1, "
                             "host EDGE.example.net; not myedge.example.net";
    EXPECT_EQ(redact_node_identities(text, identity, kDefault),
              "u [REDACTED-UUID] [REDACTED-UUID] at [REDACTED-IP] or [REDACTED-IP], "
              "host [REDACTED-DOMAIN]; not myedge.example.net");
    EXPECT_EQ(redact_node_identities(text, identity, kDebug),
              "u [REDACTED-UUID] [REDACTED-UUID] at [2001:db8::1]:443 or 2001:db8::1, "
              "host EDGE.example.net; not myedge.example.net");
    // The findings are compared in order, and that order is alphabetical, not that of the text,
    // where the UUID comes first.
    EXPECT_EQ(find_node_identities(text, identity, kDefault),
              (std::vector<std::string>{"node-address", "node-server-host", "node-uuid"}));
    EXPECT_EQ(find_node_identities(text, identity, kDebug), std::vector<std::string>{"node-uuid"});
    // Redaction and self check must agree: whatever the check can find, the redaction has to
    // remove, and the markers themselves are no finding.
    EXPECT_TRUE(find_node_identities(redact_node_identities(text, identity, kDefault), identity, kDefault).empty());

    // A UUID cut out of a longer run leaves no run a second pass would take.
    const std::string once = redact_node_identities(kBareUuid + "aaaaaaaaaaaaaaaaaa1aaa831381d362", identity, kDefault);
    // Free text leaves a run of 64 digits alone, but once the known UUID is cut out of this one,
    // the remainder stands by itself and would count as a UUID on the next pass. It therefore has
    // to go in the same pass.
    EXPECT_EQ(once, "[REDACTED-UUID][REDACTED-UUID]");
    EXPECT_EQ(redact_node_identities(redact_free_text(once, kDefault), identity, kDefault), once);

    // An array inside an object and an object inside an object, to show that the walk goes down
    // through both and edits the tree in place. The number beside the text must keep its value.
    json::Value tree = {{"a", {text, 1}}, {"b", {{"c", kBareUuid}}}};
    redact_node_identities_in(tree, identity, kDefault);
    EXPECT_EQ(tree["b"]["c"], "[REDACTED-UUID]");
    EXPECT_EQ(tree["a"][0], redact_node_identities(text, identity, kDefault));
    EXPECT_EQ(tree["a"][1], 1);
}

// Identities that differ in one list each, asked in turn on one thread:
// each text goes by its own identity, never by the one asked before it.
TEST(NodeIdentity, EachTextGoesByItsOwnIdentityWhateverWasAskedBefore) {
    // Each of the four lists is filled, so that dropping one changes exactly one thing.
    NodeIdentity full;
    full.uuids = {kUuid};
    full.hosts = {"edge.example.net"};
    full.addresses = {"192.168.1.23"};
    full.local_addresses = {"10.1.2.3"};
    const std::string text = "u " + kUuid + " host edge.example.net as 3232235799 from 167838211";
    const struct {
        const char* without;
        // Empties one list of a copy; the lambdas capture nothing, so they convert to a plain
        // function pointer.
        void (*drop)(NodeIdentity&);
        const char* expected;  // none: as with the whole identity (a UUID goes with the free text's pass)
        const char* finding;   // what the self check no longer finds; none: not one of its own
    } rows[] = {
        {"the uuid", [](NodeIdentity& i) { i.uuids.clear(); }, nullptr, "node-uuid"},
        {"the host", [](NodeIdentity& i) { i.hosts.clear(); },
         "u [REDACTED-UUID] host edge.example.net as [REDACTED-IP] from [REDACTED-IP]", "node-server-host"},
        {"the address", [](NodeIdentity& i) { i.addresses.clear(); },
         "u [REDACTED-UUID] host [REDACTED-DOMAIN] as 3232235799 from [REDACTED-IP]", nullptr},
        {"the local address", [](NodeIdentity& i) { i.local_addresses.clear(); },
         "u [REDACTED-UUID] host [REDACTED-DOMAIN] as [REDACTED-IP] from 167838211", nullptr},
    };
    const std::string all_gone = "u [REDACTED-UUID] host [REDACTED-DOMAIN] as [REDACTED-IP] from [REDACTED-IP]";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.without);
        NodeIdentity fewer = full;
        row.drop(fewer);
        // The full and the reduced identity alternate on the same text. The second round matters
        // because it asks the full one right after the reduced one, so a result carried over in
        // either direction would show.
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(redact_node_identities(text, full, kDefault), all_gone);
            const std::string left = redact_node_identities(text, fewer, kDefault);
            EXPECT_EQ(left, row.expected ? row.expected : all_gone);
            if (row.finding) {
                const auto found = find_node_identities(text, fewer, kDefault);
                EXPECT_EQ(std::count(found.begin(), found.end(), row.finding), 0) << "the self check still finds it";
                const auto all = find_node_identities(text, full, kDefault);
                // Without this, the zero above would also pass if the check never reported that
                // finding at all.
                EXPECT_EQ(std::count(all.begin(), all.end(), row.finding), 1);
            }
        }
    }
}

// The machine's own addresses, from its base network records, active
// physical rows and network signatures, and out of any text in the default
// mode; loopback, unspecified and what is no address are none.
TEST(NodeIdentity, TheMachinesOwnAddressesWhereverTheNetworkRecordsNameThem) {
    const json::Value seen = {
        {"baseNetwork",
         {{"localIpv4", "192.168.77.23"}, {"nextHop", "192.168.77.1"}, {"localIpv6", "2001:DB8:77::23"},
          {"ipv6NextHop", "fe80::77:1"}, {"capturedAt", "2025-03-04T05:06:00+00:00"}}},
        {"localNetworks",
         {{{"localIpv4", "10.7.0.5"}, {"isActivePhysical", true}},
          {{"localIpv4", "172.19.0.1"}, {"isActivePhysical", false}},
          {{"localIpv4", "127.0.0.1"}, {"isActivePhysical", true}}}},
        {"trace", {"ipv4|3|Wi-Fi|10.9.0.8|10.9.0.1|1.1.1.1|ipv6|3|Wi-Fi|2001:db8:99::8|::|64", "ipv4|x"}},
        {"route", {{"localIpv4", "0.0.0.0"}, {"nextHop", "203.0.113.1"}}},  // no base network record
        {"unsure", {{"localIpv4", "not an address"}, {"capturedAt", "x"}, {"nextHop", ""}}},
    };
    NodeIdentity identity;
    identity.add_local_network(seen);
    // Sorted in a copy, since the order of collection is not part of the contract. The expected
    // list shows 2001:DB8:77::23 stored in lower case.
    std::vector<std::string> found = identity.local_addresses;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"1.1.1.1", "10.7.0.5", "10.9.0.1", "10.9.0.8", "192.168.77.1", "192.168.77.23",
                                               "2001:db8:77::23", "2001:db8:99::8", "fe80::77:1"}));
    // Local addresses alone make an identity count as filled, even without a node's UUID, host or
    // address.
    EXPECT_FALSE(identity.empty());

    const std::string signature = "ipv4|12|Ethernet|192.168.77.23|192.168.77.1|192.168.77.1|ipv6|12|Ethernet|"
                                  "2001:db8:77::23|fe80::77:1|64";
    EXPECT_EQ(redact_node_identities(signature, identity, kDefault),
              "ipv4|12|Ethernet|[REDACTED-IP]|[REDACTED-IP]|[REDACTED-IP]|ipv6|12|Ethernet|[REDACTED-IP]|"
              "[REDACTED-IP]|64");
    EXPECT_EQ(redact_node_identities("gw [fe80::77:1]:53, 192.168.77.10 and 192.168.77.230", identity, kDefault),
              "gw [REDACTED-IP], [REDACTED-IP] and [REDACTED-IP]");
    // A recorded address is reported as local-address, one that merely looks like an address as
    // ip-address. The signature below, which holds recorded addresses alone, gives no ip-address.
    EXPECT_EQ(find_node_identities("gw fe80::77:1 and 192.168.77.10", identity, kDefault),
              (std::vector<std::string>{"ip-address", "local-address"}));
    EXPECT_EQ(redact_node_identities(signature, identity, kDebug), signature);
    EXPECT_EQ(find_node_identities(signature, identity, kDefault), std::vector<std::string>{"local-address"});
    EXPECT_TRUE(find_node_identities(redact_node_identities(signature, identity, kDefault), identity, kDefault).empty());
}

TEST(NodeKeys, ReferencesAndNamesByTheirWords) {
    // The key is read by its words, in camel case or with underscores. Node needs a companion that
    // points at one node, such as active, previous or the switch.
    for (const char* key : {"activeNodeBeforeSwitch", "nodeAfterSwitch", "selectedNode", "previous_node", "nextNodeId",
                            "fallbackNodeId", "activeNodeId", "lastNode"}) {
        EXPECT_TRUE(is_node_reference_key(key)) << key;
    }
    // A key that tells a count, state or presence is no reference, nor is bare node. nextNodeName
    // is left to the name check below, so that its value is redacted as text and not replaced
    // whole.
    for (const char* key : {"activeNodeSummary", "node", "nodes", "nodeIdPresent", "activeNodePresent",
                            "nodeConnectState", "availableNodeCount", "nextNodeName"}) {
        EXPECT_FALSE(is_node_reference_key(key)) << key;
    }
    for (const char* key : {"nodeName", "nextNodeName", "lastNodeName", "targetNodeName", "node_name"}) {
        EXPECT_TRUE(is_node_name_key(key)) << key;
    }
    // nodename has no word boundary, so it is one word and does not match, while node_name does.
    for (const char* key : {"name", "nodeNames2x", "nodename", "nodeQualityTop"}) EXPECT_FALSE(is_node_name_key(key)) << key;
}

}  // namespace
}  // namespace free_text_test
}  // namespace pyrrox::diagnostic_redaction
