// JSON values cleaned by key: secret-like keys, node identifiers and node lists.
#include "services/recording/redaction/json_secret_redaction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pyrrox::diagnostic_redaction {
namespace {

using json::Value;

TEST(NodeIdKey, WordsSplitAtSeparatorsAndCamelCase) {
    const std::pair<std::string, bool> cases[] = {
        {"nodeId", true},          {"selectedNodeId", true},  {"selectedNodeID", true}, {"node_id", true},
        {"NodeIds", true},         {"nodeIDs", true},         {"NODEID", true},         {"last-node-id", true},
        {"NODE_IDS", true},        {"node.id.value", true},   {"nodeIdPresent", false}, {"NodeIDPresent", false},
        {"node_id_present", false}, {"nodeIdentity", false},  {"nodes", false},         {"node", false},
        {"id", false},             {"", false},               {"nodeid2", false},       {"XMLNodeId", true},
        // "present" after one pair does not hide a later pair.
        {"nodeIdPresentNodeId", true},
        // A non-ASCII character separates words like any other non-alphanumeric one.
        {"node\xC3\xA9id", true},
        // An uppercase letter after another starts a word when a lowercase one
        // follows it: "IDs" is "i", "ds", so only the exact "nodeIDs" counts.
        {"selectedNodeIDs", false},
        {"nodeIDsPresent", false},
    };
    for (const auto& [key, expected] : cases) EXPECT_EQ(is_node_id_key(key), expected) << key;
}

TEST(JsonSecretRedaction, ByKeyAtEveryLevel) {
    const std::string uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    const std::pair<Value, Value> cases[] = {
        {Value::object(), Value::object()},
        {Value::array(), Value::array()},
        {"", ""},
        {nullptr, nullptr},
        {Value{{"n", 5}, {"b", true}, {"f", 1.5}}, Value{{"n", 5}, {"b", true}, {"f", 1.5}}},
        // Whatever the value's type, nothing under a redacted key survives.
        {Value{{"accessToken", 5}}, Value{{"accessToken", "[REDACTED]"}}},
        {Value{{"auth", {{"user", "a"}}}}, Value{{"auth", "[REDACTED]"}}},
        {Value{{"tokenCount", 1},
               {"authorized", false},
               {"AuthMode", "x"},
               {"secretRef", "x"},
               {"Password", "x"},
               {"deviceId", "x"},
               {"device_id", "x"},
               {"deviceToken", "x"},
               {"serverHostOverride", "x"},
               {"server_host", "x"},
               {"connectHost", "x"},
               {"effectiveHost", "x"},
               {"SNI", "x"},
               {"subscriptionUrl", "x"},
               {"url", "x"},
               {"nodeUUID", "x"},
               {"uuid", "x"}},
         Value{{"tokenCount", "[REDACTED]"},
               {"authorized", "[REDACTED]"},
               {"AuthMode", "[REDACTED]"},
               {"secretRef", "[REDACTED]"},
               {"Password", "[REDACTED]"},
               {"deviceId", "[REDACTED]"},
               {"device_id", "[REDACTED]"},
               {"deviceToken", "[REDACTED]"},
               {"serverHostOverride", "[REDACTED]"},
               {"server_host", "[REDACTED]"},
               {"connectHost", "[REDACTED]"},
               {"effectiveHost", "[REDACTED]"},
               {"SNI", "[REDACTED]"},
               {"subscriptionUrl", "[REDACTED]"},
               {"url", "[REDACTED]"},
               {"nodeUUID", "[REDACTED]"},
               {"uuid", "[REDACTED]"}}},
        // Not secret by key: their values go on through the redaction.
        {Value{{"urlHost", "h"}, {"hostUrlPath", "p"}, {"sniHost", "s"}, {"uuids", Value::array({uuid})}},
         Value{{"urlHost", "h"}, {"hostUrlPath", "p"}, {"sniHost", "s"}, {"uuids", Value::array({"[REDACTED-UUID]"})}}},
        // Node lists become their count; only an array counts.
        {Value{{"nodes", {1, 2, 3}}}, Value{{"nodes", {{"redactedNodeCount", 3}}}}},
        {Value{{"NODES", "three"}}, Value{{"NODES", {{"redactedNodeCount", 0}}}}},
        {Value{{"nodeIdPresent", true}, {"nodeIds", {"a"}}}, Value{{"nodeIdPresent", true}, {"nodeIds", "[REDACTED]"}}},
        // The node before a switch is named like its successor; a node's name
        // loses its UUID in any form and its hosts.
        {Value{{"activeNodeBeforeSwitch", "n1"}, {"nextNodeId", "n2"},
               {"nextNodeName", "HK B831381D63244D53AD4F8CDA48B30811 [::1]:443 edge.example.net"}},
         Value{{"activeNodeBeforeSwitch", "[REDACTED]"}, {"nextNodeId", "[REDACTED]"},
               {"nextNodeName", "HK [REDACTED-UUID] [REDACTED-IP] [REDACTED-DOMAIN]"}}},
        // Texts lose their links and UUID groups, in objects and arrays alike.
        {Value{{"note", "dial vless://" + uuid + "@h:443 failed"}}, Value{{"note", "dial [REDACTED-PROXY-URL] failed"}}},
        {Value::array({"TROJAN://p@h:1 then", Value{{"inner", Value::array({"ss://x"})}}}),
         Value::array({"[REDACTED-PROXY-URL] then", Value{{"inner", Value::array({"[REDACTED-PROXY-URL]"})}}})},
        {Value{{"deep", {{"deeper", {{"password", Value::array({1})}, {"kept", "[REDACTED] [REDACTED-UUID]"}}}}}},
         Value{{"deep", {{"deeper", {{"password", "[REDACTED]"}, {"kept", "[REDACTED] [REDACTED-UUID]"}}}}}}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redact_json_secrets(input), expected) << input.dump();
}

TEST(JsonSecretRedaction, ASecondPassChangesNothing) {
    const Value input{{"nodes", {1, 2, 3}}, {"note", "vless://a b"}, {"token", 1}};
    const Value once = redact_json_secrets(input);
    EXPECT_EQ(once["nodes"], (Value{{"redactedNodeCount", 3}}));
    // Manual diagnostics redacts an event's details when it builds the event
    // and again when it writes it: the count must survive.
    EXPECT_EQ(redact_json_secrets(once), once);
    EXPECT_EQ(input["token"], 1);  // the input is left as it was
}

TEST(JsonSecretRedaction, OnlyAnExactNodeCountIsKept) {
    const std::pair<Value, Value> cases[] = {
        {Value{{"nodes", {{"redactedNodeCount", 0}}}}, Value{{"nodes", {{"redactedNodeCount", 0}}}}},
        {Value{{"Nodes", {{"redactedNodeCount", std::int64_t{7}}}}}, Value{{"Nodes", {{"redactedNodeCount", 7}}}}},
        {Value{{"nodes", {{"redactedNodeCount", -1}}}}, Value{{"nodes", {{"redactedNodeCount", 0}}}}},
        {Value{{"nodes", {{"redactedNodeCount", 3.0}}}}, Value{{"nodes", {{"redactedNodeCount", 0}}}}},
        {Value{{"nodes", {{"redactedNodeCount", "3"}}}}, Value{{"nodes", {{"redactedNodeCount", 0}}}}},
        {Value{{"nodes", {{"redactedNodeCount", 3}, {"name", "n"}}}}, Value{{"nodes", {{"redactedNodeCount", 0}}}}},
        {Value{{"nodes", {{"redactednodecount", 3}}}}, Value{{"nodes", {{"redactedNodeCount", 0}}}}},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(redact_json_secrets(input), expected) << input.dump();
}

}  // namespace
}  // namespace pyrrox::diagnostic_redaction
