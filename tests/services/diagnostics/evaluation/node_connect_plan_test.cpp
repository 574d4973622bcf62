// The node-connect plan: a domain node resolved by the kernel and reached
// through the "selected-proxy" server the configuration names, each step of
// the plan broken once; the attempt trace's stages and text lists by path.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/evaluation/node_connect_plan.h"
#include "services/diagnostics/lookups/endpoint_hash.h"

namespace pyrrox::diagnostic_evaluation {
namespace node_connect_plan_test {

using json::Value;
using testing::parsed;

constexpr const char* kDomain = "node.example.net";

Value consistent_snapshot() {
    return parsed(R"({"nodeConnectState":{"resolutionOwner":"sing-box","domain":"node.example.net"},
                      "dnsState":{"resolverOwner":"sing-box"},"effectiveIpStrategy":"ipv4"})");
}

Value matching_outbound() {
    Value outbound = parsed(R"({"tag":"selected-proxy","selectedServer":{"addressKind":"domain",
        "domainResolver":"dns-local","domainStrategy":"ipv4_only"}})");
    outbound["selectedServer"]["addressHash"] = diagnostic_lookups::hash_endpoint_address(kDomain);
    return outbound;
}

// `value` with the member at the pointer replaced by the JSON text, or removed
// for "-".
Value varied(Value value, const std::string& pointer, const std::string& replacement) {
    const Value::json_pointer at(pointer);
    if (replacement == "-") {
        value.at(at.parent_pointer()).erase(at.back());
    } else {
        value[at] = parsed(replacement);
    }
    return value;
}

diagnostic_model::RunnerInput input_with_outbounds(Value outbounds) {
    diagnostic_model::RunnerInput input;
    input.sing_box_config_summary_after = Value::object();
    input.sing_box_config_summary_after["outbounds"] = std::move(outbounds);
    return input;
}

TEST(EvaluationNodeConnectPlan, EachBrokenStepMakesThePlanInconsistent) {
    const auto input = input_with_outbounds(Value::array({matching_outbound()}));
    EXPECT_TRUE(is_node_connect_plan_consistent(input, consistent_snapshot()));
    struct Case {
        const char* pointer;
        const char* replacement;
    };
    const Case snapshot_breaks[] = {
        {"/nodeConnectState/resolutionOwner", R"("Sing-Box")"},
        {"/nodeConnectState", R"("sing-box")"},
        {"/dnsState/resolverOwner", R"("system")"},
        {"/dnsState", "-"},
        {"/nodeConnectState/pinnedEndpointIp", R"("")"},
        {"/nodeConnectState/failureReason", R"("dns timeout")"},
        {"/nodeConnectState/domain", R"("2001:db8::1")"},
        {"/nodeConnectState/domain", R"("192.0.2.1")"},
        {"/nodeConnectState/domain", "7"},
        {"/effectiveIpStrategy", R"("IPV4")"},
        {"/effectiveIpStrategy", R"("ipv6")"},
        {"/effectiveIpStrategy", "-"},
    };
    for (const Case& c : snapshot_breaks) {
        EXPECT_FALSE(is_node_connect_plan_consistent(input, varied(consistent_snapshot(), c.pointer, c.replacement)))
            << c.pointer << " = " << c.replacement;
    }
    const Case outbound_breaks[] = {
        {"/tag", R"("Selected-Proxy")"},
        {"/selectedServer/addressKind", R"("ip")"},
        {"/selectedServer/addressHash", R"("sha256:00")"},
        {"/selectedServer/domainResolver", R"("dns-remote")"},
        {"/selectedServer/domainStrategy", R"("prefer_ipv4")"},
        {"/selectedServer", "[]"},
    };
    for (const Case& c : outbound_breaks) {
        const Value broken = varied(matching_outbound(), c.pointer, c.replacement);
        EXPECT_FALSE(is_node_connect_plan_consistent(input_with_outbounds(Value::array({broken})),
                                                     consistent_snapshot()))
            << c.pointer << " = " << c.replacement;
        EXPECT_TRUE(is_node_connect_plan_consistent(input_with_outbounds(Value::array({broken, matching_outbound()})),
                                                    consistent_snapshot()))
            << "a matching outbound after " << c.pointer;
    }
    EXPECT_TRUE(is_node_connect_plan_consistent(input_with_outbounds(matching_outbound()), consistent_snapshot()));
    EXPECT_FALSE(is_node_connect_plan_consistent(diagnostic_model::RunnerInput{}, consistent_snapshot()));
}

TEST(EvaluationNodeConnectPlan, TheDomainStrategyFollowsTheEffectiveStrategy) {
    EXPECT_EQ(expected_domain_strategy("ipv4"), "ipv4_only");
    EXPECT_EQ(expected_domain_strategy("ipv6"), "ipv6_only");
    EXPECT_EQ(expected_domain_strategy("auto"), "prefer_ipv4");
    EXPECT_EQ(expected_domain_strategy("Auto"), std::nullopt);
    EXPECT_EQ(expected_domain_strategy("prefer_ipv4"), std::nullopt);

    Value outbound = varied(matching_outbound(), "/selectedServer/domainStrategy", R"("prefer_ipv4")");
    const auto input = input_with_outbounds(Value::array({outbound}));
    EXPECT_TRUE(is_node_connect_plan_consistent(input, varied(consistent_snapshot(), "/effectiveIpStrategy", R"("auto")")));
    EXPECT_TRUE(has_matching_selected_proxy_outbound(std::vector<Value>{outbound}, " NODE.example.net. ", "prefer_ipv4"));
}

TEST(EvaluationNodeConnectPlan, AttemptTraceStagesAndTextItems) {
    diagnostic_model::RunnerInput input;
    input.runtime_attempt_trace = parsed(R"({"events":[{"stage":"connect"},"pre-dns-cleanup",{"stage":7}]})");
    input.final_runtime = parsed(R"({"runtimeAttemptTrace":{"events":{"stage":"node-connect-dns-plan"}}})");
    EXPECT_TRUE(attempt_trace_has_stage(input, "connect"));
    EXPECT_TRUE(attempt_trace_has_stage(input, "node-connect-dns-plan"));
    EXPECT_FALSE(attempt_trace_has_stage(input, "pre-dns-cleanup"));
    EXPECT_FALSE(attempt_trace_has_stage(input, "Connect"));

    const Value value = parsed(R"({"resolvedIps":["192.0.2.1",5,"198.51.100.7"],"single":"192.0.2.1",
        "protectionPlan":{"protectedDomains":["a.example"],"lone":{"x":"y"}}})");
    using Texts = std::vector<std::string>;
    EXPECT_EQ(text_items_at_path(value, {"resolvedIps"}), (Texts{"192.0.2.1", "198.51.100.7"}));
    EXPECT_EQ(text_items_at_path(value, {"protectionPlan", "protectedDomains"}), (Texts{"a.example"}));
    EXPECT_TRUE(text_items_at_path(value, {"single"}).empty());
    EXPECT_TRUE(text_items_at_path(value, {"protectionPlan", "lone"}).empty());
    EXPECT_TRUE(text_items_at_path(value, {"resolvedIps", "0"}).empty());
    EXPECT_TRUE(text_items_at_path(value, {"missing"}).empty());
}

}  // namespace node_connect_plan_test
}  // namespace pyrrox::diagnostic_evaluation
