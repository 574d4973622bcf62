// The node list in its two forms: presence flags by default, the identifying
// fields through the redaction in debug mode, never the link.
#include "services/diagnostics/evidence/node_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/diagnostics/evidence/normalizer_cases.h"

namespace pyrrox::diagnostic_evidence {
namespace node_rows_test {

using cases::parsed;
using json::Value;

const char* const kDefaultShape = R"({"idPresent":false,"name":null,"serverHostPresent":false,"allowInsecure":null,
    "ipStrategy":null,"valid":null,"invalidReason":null,"hasUrl":false,"hasUserAgent":false,"delay":null})";
const char* const kDebugShape = R"({"id":null,"idPresent":false,"name":null,"serverHost":null,"allowInsecure":null,
    "ipStrategy":null,"valid":null,"invalidReason":null,"url":null,"userAgent":null,"allows":null,"delay":null})";

const char* const kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string node(const std::string& members) { return "{" + members + "}"; }

TEST(NodeRows, BothFormsFieldByField) {
    struct Case {
        std::string entry;
        std::string default_fields;
        std::string debug_fields;
    };
    const std::string link = std::string("vless://") + kUuid + "@edge.example.net:443?security=tls#Tokyo";
    const Case table[] = {
        {"5", kDefaultShape, kDebugShape},
        {"\"" + link + "\"", kDefaultShape, kDebugShape},
        {"null", kDefaultShape, kDebugShape},
        {node(R"("id":")" + std::string(kUuid) + R"(","name":"Tokyo )" + kUuid + R"(","serverHost":"edge.example.net",
               "url":")" + link + R"(","userAgent":"Pyrrox/1.0 token=abc123","invalidReason":"bad link )" + link +
              R"(","allowInsecure":false,"ipStrategy":"prefer_ipv4","valid":true,"delay":120,"icon":"jp.png",
               "udpSupported":true,"transportCapabilitySource":"probe")"),
         R"({"idPresent":true,"name":"Tokyo [REDACTED-UUID]","serverHostPresent":true,
             "allowInsecure":false,"ipStrategy":"prefer_ipv4","valid":true,"invalidReason":"[REDACTED-AUTH-URL]",
             "hasUrl":true,"hasUserAgent":true,"delay":120})",
         R"({"id":"[REDACTED-UUID]","idPresent":true,"name":"Tokyo [REDACTED-UUID]","serverHost":"edge.example.net",
             "allowInsecure":false,"ipStrategy":"prefer_ipv4","valid":true,
             "invalidReason":"[REDACTED-AUTH-URL]","url":"[REDACTED-PROXY-URL]",
             "userAgent":"Pyrrox/1.0 token=[REDACTED]","allows":null,"delay":120})"},
        // A name carrying the node's UUID without dashes or in capitals, its
        // host and its address, a share link percent-encoded or another host:
        // none of it in the default form; the debug form keeps hosts only.
        {node(R"("name":"HK b831381d63244d53ad4f8cda48b30811 EDGE.example.net [2001:db8::1]:443 vless%3A%2F%2Fx",)"
              R"("serverHost":"[2001:db8::1]","url":")" + link + R"(")"),
         R"({"name":"HK [REDACTED-UUID] [REDACTED-DOMAIN] [REDACTED-IP] [REDACTED-PROXY-URL]","serverHostPresent":true,
             "hasUrl":true})",
         R"({"name":"HK [REDACTED-UUID] EDGE.example.net [2001:db8::1]:443 [REDACTED-PROXY-URL]",
             "serverHost":"[2001:db8::1]","url":"[REDACTED-PROXY-URL]"})"},
        // The page names a node by its name: the debug form's id is redacted as one.
        {node(R"("id":"JP b831381d63244d53ad4f8cda48b30811 vless%253A%252F%252Fx")"), R"({"idPresent":true})",
         R"({"id":"JP [REDACTED-UUID] [REDACTED-PROXY-URL]","idPresent":true})"},
        {node(R"("name":"JP 203.0.113.9:8443 other.example.org B831381D-6324-4D53-AD4F-8CDA48B30811")"),
         R"({"name":"JP [REDACTED-IP] [REDACTED-DOMAIN] [REDACTED-UUID]"})",
         R"({"name":"JP 203.0.113.9:8443 other.example.org [REDACTED-UUID]"})"},
        // A share link as the name goes in both forms.
        {node(R"("name":")" + link + R"(")"), R"({"name":"[REDACTED-PROXY-URL]"})",
         R"({"name":"[REDACTED-PROXY-URL]"})"},
        // Empty texts are present; only the link is trimmed.
        {node(R"("id":"","serverHost":"","url":" \t\u3000","userAgent":"")"),
         R"({"idPresent":true,"serverHostPresent":true,"hasUrl":false,"hasUserAgent":true})",
         R"({"id":"","idPresent":true,"serverHost":"","url":null,"userAgent":""})"},
        {node(R"("url":"x")"), R"({"hasUrl":true})", R"({"url":"[REDACTED-PROXY-URL]"})"},
        // Wrong kinds count as missing; delay is copied whatever it is.
        {node(R"("id":7,"name":["Tokyo"],"allowInsecure":"true","valid":1,"ipStrategy":4,"delay":"slow")"),
         R"({"idPresent":false,"name":null,"allowInsecure":null,"valid":null,"ipStrategy":null,"delay":"slow"})",
         R"({"id":null,"idPresent":false,"name":null,"allowInsecure":null,"valid":null,"delay":"slow"})"},
        {node(R"("delay":null,"allows":null)"), R"({"delay":null})", R"({"delay":null,"allows":null})"},
        {node(R"("delay":{"ms":[1,2.5]})"), R"({"delay":{"ms":[1,2.5]}})", R"({"delay":{"ms":[1,2.5]}})"},
        // Keys are read exactly.
        {node(R"("ServerHost":"edge.example.net","URL":"vless://x","Id":"a","UserAgent":"x")"), kDefaultShape,
         kDebugShape},
    };
    for (const Case& c : table) {
        const std::vector<Value> one{parsed(c.entry)};
        const Value plain = normalize_node_rows(one, false);
        const Value debug = normalize_node_rows(one, true);
        ASSERT_EQ(plain.size(), 1u);
        ASSERT_EQ(debug.size(), 1u);
        cases::expect_fields(plain[0], parsed(kDefaultShape), parsed(c.default_fields), "default " + c.entry);
        cases::expect_fields(debug[0], parsed(kDebugShape), parsed(c.debug_fields), "debug " + c.entry);
        for (const Value& form : {plain, debug}) {
            EXPECT_EQ(form.dump().find("vless://"), std::string::npos) << form.dump();
            EXPECT_EQ(form.dump().find(kUuid), std::string::npos) << form.dump();
        }
    }
    EXPECT_EQ(normalize_node_rows({}, false), Value::array());
    EXPECT_EQ(normalize_node_rows({}, true), Value::array());
}

TEST(NodeRows, DebugAllowsAreNormalisedUnderTheirKey) {
    const std::vector<Value> nodes{parsed(R"({"allows":{"tcpListeners":[{"localAddress":"127.0.0.1"}],
        "nodes":[{"id":"a","allows":["geosite:google","vless://secret@host"]}],"ip":"10.0.0.1","authToken":"t"}})"),
                                   parsed(R"({"allows":"vless://x@y"})")};
    // Debug mode all the way down: the collections are walked, not reduced;
    // the nested node list is reduced in its debug form.
    cases::expect_same(normalize_node_rows(nodes, true)[0]["allows"],
                       parsed(R"({"tcpListeners":[{"localAddress":"127.0.0.1"}],
                           "nodes":[{"id":"a","idPresent":true,"name":null,"serverHost":null,"allowInsecure":null,
                             "ipStrategy":null,"valid":null,"invalidReason":null,"url":null,"userAgent":null,
                             "allows":["geosite:google","[REDACTED-PROXY-URL]"],"delay":null}],
                           "ip":"10.0.0.1","authToken":"[REDACTED]"})"),
                       "debug allows");
    EXPECT_EQ(normalize_node_rows(nodes, true)[1]["allows"], "[REDACTED-PROXY-URL]");
    EXPECT_FALSE(normalize_node_rows(nodes, false)[0].contains("allows"));
}

}  // namespace node_rows_test
}  // namespace pyrrox::diagnostic_evidence
