// The node section: the host derived from a node entry (one table, the
// bracketed IPv6 link without a port among it), the summary check's flags,
// the lookup's counts through the fixed-table resolver, and no link, server
// host or User-Agent of the node anywhere in the section.
#include "services/diagnostics/sections/node_section.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "foundation/json/text_reader.h"
#include "section_network_double.h"
#include "services/diagnostics/sections/node_lookup_host.h"

namespace pyrrox::diagnostic_sections {
namespace node_section_test {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;
using testing::FixedTableResolver;
using testing::table_network;

Value parsed(const std::string& text) { return *json::parse(text); }

Value link_node(const std::string& url) { return Value{{"url", url}}; }

TEST(NodeLookupHost, FromTheServerHostAsStoredElseFromTheLink) {
    const struct {
        Value node;
        std::optional<std::string> host;
    } rows[] = {
        {link_node("vless://id@node.test:8443/p"), "node.test"},
        {link_node("vless://user:pw@node.test:443?security=tls#Tag"), "node.test"},
        {link_node("vless://a@b@node.test"), "node.test"},
        {link_node("node.test:443"), "node.test"},
        {link_node("node.test"), "node.test"},
        {link_node("vless://id@node.test#frag:1"), "node.test"},
        {link_node("vless://id@198.51.100.4:443?type=ws#x"), std::nullopt},
        {link_node("vless://id@[2001:db8::1]:443"), std::nullopt},
        // Cut at its last ":" this would be the name "2001:db8:".
        {link_node("vless://id@[2001:db8::1]"), std::nullopt},
        {link_node("vless://id@[node.test]:443"), "node.test"},
        {link_node("vless://id@:443"), std::nullopt},
        {link_node(""), std::nullopt},
        {link_node("   "), "   "},
        {Value{{"url", 5}}, std::nullopt},
        {Value::object(), std::nullopt},
        {Value{{"serverHost", "203.0.113.7"}, {"url", "vless://id@node.test"}}, "203.0.113.7"},
        {Value{{"serverHost", ""}, {"url", "vless://id@node.test"}}, ""},
        {Value{{"serverHost", "[2001:db8::1]"}}, "[2001:db8::1]"},
        {Value{{"serverHost", 7}, {"url", "vless://id@node.test"}}, "node.test"},
    };
    for (const auto& row : rows) EXPECT_EQ(derive_node_lookup_host(row.node), row.host) << row.node.dump();
}

// `beforeRuntime` with the node active.
RunnerInput with_node(const Value& node) {
    RunnerInput input;
    input.before_runtime = Value{{"activeNodeId", "n1"}, {"nodes", Value::array({"junk", node})}};
    input.before_runtime["nodes"][1]["id"] = "n1";
    return input;
}

class NodeSection : public ::testing::Test {
protected:
    DiagnosticSection build(const RunnerInput& input) {
        return build_node_section(input, table_network(resolver_), time_);
    }

    std::shared_ptr<FixedTableResolver> resolver_ = std::make_shared<FixedTableResolver>();
    FakeTime time_;
};

TEST_F(NodeSection, NoActiveNodeIsOneFailWithTheStoredId) {
    const struct {
        const char* before;
        Value id;
    } rows[] = {
        {"null", nullptr},
        {"[1]", nullptr},
        {R"({"nodes": [{"id": "n1"}]})", nullptr},
        {R"({"activeNodeId": "n2", "nodes": [{"id": "n1", "url": "vless://id@node.test"}]})", "n2"},
        {R"({"activeNodeId": "n1", "nodes": {"id": "n1"}})", "n1"},
    };
    for (const auto& row : rows) {
        RunnerInput input;
        input.before_runtime = parsed(row.before);
        const DiagnosticSection section = build(input);
        ASSERT_EQ(section.items.size(), 1u) << row.before;
        EXPECT_EQ(section.items[0].name, "selected-node");
        EXPECT_EQ(section.items[0].status, DiagnosticStatus::Fail);
        EXPECT_EQ(section.items[0].message, "Selected node was not found in runtime state");
        EXPECT_EQ(section.items[0].details, (Value{{"activeNodeId", row.id}}));
        EXPECT_EQ(section.key, "node");
        EXPECT_EQ(section.title, "Current Node");
    }
    EXPECT_TRUE(resolver_->asked.empty());
}

TEST_F(NodeSection, TheSummaryFlagsAndTheLookupCountsWithoutTheNodesLinkHostOrAgent) {
    const Value node = parsed(R"({"name": "Frankfurt", "url": "vless://uuid-secret@node.test:443?sni=node.test#T",
        "allowInsecure": false, "ipStrategy": "prefer_ipv4", "userAgent": "Agent/9", "valid": true,
        "invalidReason": 3})");
    resolver_->on_lookup = [this] { time_.advance(std::chrono::milliseconds(12)); };
    const DiagnosticSection section = build(with_node(node));
    ASSERT_EQ(section.items.size(), 2u);
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Pass);
    EXPECT_EQ(section.items[0].message, "Selected node summary was collected");
    EXPECT_EQ(section.items[0].details, parsed(R"({"idPresent": true, "name": "Frankfurt", "hasUrl": true,
        "serverHostPresent": false, "allowInsecure": false, "ipStrategy": "prefer_ipv4", "hasUserAgent": true,
        "valid": true, "invalidReason": null})"));
    EXPECT_EQ(section.items[1].name, "node-host-resolution");
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Pass);
    EXPECT_EQ(section.items[1].message, "Sensitive host DNS resolved successfully");
    EXPECT_EQ(section.items[1].details, parsed(R"({"hostPresent": true, "answerCount": 2, "ipv4Count": 1,
        "ipv6Count": 1, "latencyMs": 12})"));
    EXPECT_EQ(resolver_->asked, (std::vector<std::string>{"node.test"}));
    const std::string whole = section.serialize();
    for (const char* secret : {"vless", "uuid-secret", "node.test", "Agent/9"}) {
        EXPECT_EQ(whole.find(secret), std::string::npos) << secret;
    }
}

TEST_F(NodeSection, EachLookupOutcome) {
    const struct {
        Value node;
        DiagnosticStatus summary;
        DiagnosticStatus lookup;
        std::string message;
        Value details;
    } rows[] = {
        {Value{{"serverHost", "empty.test"}, {"url", "vless://id@node.test"}}, DiagnosticStatus::Pass,
         DiagnosticStatus::Warn, "Sensitive host DNS returned no A/AAAA answers",
         parsed(R"({"hostPresent": true, "answerCount": 0, "ipv4Count": 0, "ipv6Count": 0, "latencyMs": 0})")},
        {Value{{"serverHost", "broken.test"}}, DiagnosticStatus::Fail, DiagnosticStatus::Fail,
         std::string("Sensitive host DNS resolution failed: ") + testing::kBrokenLookupText,
         parsed(R"({"hostPresent": true, "latencyMs": 0})")},
        {Value{{"serverHost", "203.0.113.7"}}, DiagnosticStatus::Fail, DiagnosticStatus::Pass,
         "Sensitive host DNS resolved successfully",
         parsed(R"({"hostPresent": true, "answerCount": 1, "ipv4Count": 1, "ipv6Count": 0, "latencyMs": 0})")},
        {Value{{"serverHost", "[2001:db8::1]"}}, DiagnosticStatus::Fail, DiagnosticStatus::Pass,
         "Sensitive host DNS resolved successfully",
         parsed(R"({"hostPresent": true, "answerCount": 1, "ipv4Count": 0, "ipv6Count": 1, "latencyMs": 0})")},
        {link_node("vless://id@[2001:db8::1]"), DiagnosticStatus::Pass, DiagnosticStatus::Warn,
         "The node has no resolvable domain; it may be an IP-only node", nullptr},
        {link_node("vless://id@198.51.100.4:443?x=1#y"), DiagnosticStatus::Pass, DiagnosticStatus::Warn,
         "The node has no resolvable domain; it may be an IP-only node", nullptr},
    };
    for (const auto& row : rows) {
        const DiagnosticSection section = build(with_node(row.node));
        ASSERT_EQ(section.items.size(), 2u);
        EXPECT_EQ(section.items[0].status, row.summary) << row.node.dump();
        EXPECT_EQ(section.items[1].status, row.lookup) << row.node.dump();
        EXPECT_EQ(section.items[1].message, row.message);
        EXPECT_EQ(section.items[1].details, row.details) << row.node.dump();
    }
    // Only the two names went to the resolver; the literals answered themselves.
    EXPECT_EQ(resolver_->asked, (std::vector<std::string>{"empty.test", "broken.test"}));
}

TEST_F(NodeSection, ABlankLinkFailsTheSummaryAndIsLookedUpAsWritten) {
    resolver_->table["  "] = {{}, "Name or service not known"};
    const DiagnosticSection section = build(with_node(Value{{"url", "  "}}));
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Fail);
    EXPECT_EQ(section.items[0].details["hasUrl"], false);
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Fail);
    EXPECT_EQ(resolver_->asked, (std::vector<std::string>{"  "}));
}

}  // namespace node_section_test
}  // namespace pyrrox::diagnostic_sections
