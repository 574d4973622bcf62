// Snapshots from other subsystems come in any shape: every evaluator answers
// its defaults, without failing or throwing, for values of every kind and for
// an object whose every member has the wrong kind.
#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/adapter_readers.h"
#include "services/diagnostics/evaluation/local_network_routes.h"
#include "services/diagnostics/evaluation/node_connect_plan.h"
#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/evaluation/snapshot_summary.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/tun_loop_audit.h"
#include "services/diagnostics/evaluation/tun_loop_rules.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/evaluation/virtual_competition.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_evaluation {
namespace hostile_values_test {

using testing::parsed;

// Every text in this table is parsed and handed to the evaluators, first as the argument itself
// and then as several members of a RunnerInput at once. The table runs through the JSON kinds,
// including 2 to the power of 64, which no unsigned 64-bit integer can hold. Its last object uses
// member names that the readers look for, each with a value of the wrong kind, so a reader that
// checks only for presence would be caught. The expected answers are fixed for the whole table, so
// a new evaluator needs one default that holds for all the texts.
const char* const kHostile[] = {
    "null", "true", "0", "-7", "1.5", "18446744073709551616", R"("nativeWindowsApi")", "[]", R"([null,"a",{}])", "{}",
    R"({"source":5,"error":5,"commandErrors":5,"tunAdapters":5,"defaultRoutes":"x","defaultRoutesV6":true,
        "defaultRouteCandidatesV4":5,"activePhysicalAdapters":"x","networkAdapters":5,"activeVirtualAdapters":5,
        "systemDnsServers":"10.0.0.1","localNetworks":"x","localNetworkRoutes":"x","nativeTunNetwork":"x",
        "proxyEnvironment":true,"snapshotWarnings":5,"routing":[],"outbounds":"x","sessionBaseline":1,
        "proxyType":1,"proxyMode":1,"requestedIpStrategy":[],"effectiveIpStrategy":{},"activeNodeId":1,
        "nodes":{}})",
};

TEST(EvaluationHostileValues, EveryEvaluatorGivesItsDefaults) {
    // One adapter is enough to make the competition checks below depend on the snapshot rather
    // than on an empty list.
    const json::Value adapters = parsed(R"([{"ifIndex":40}])");
    const std::vector<json::Value> adapter_list(adapters.begin(), adapters.end());
    // The summary of null is the yardstick for the other shapes; its own size and source are
    // checked after the loop, so that equality alone does not decide.
    const json::Value empty_summary = summarize_native_snapshot(json::Value());
    for (const char* text : kHostile) {
        const json::Value value = parsed(text);
        // The expectations do not stop the loop, so the trace says which text a failure belongs
        // to.
        SCOPED_TRACE(text);
        EXPECT_TRUE(collect_app_tun_interface_indexes(value).empty());
        EXPECT_FALSE(route_uses_app_tun(value, {}));
        EXPECT_EQ(public_ip_from_probe(value), std::nullopt);
        EXPECT_FALSE(has_non_tun_ipv6_default_route(value));
        EXPECT_EQ(snapshot_source_or_unknown(value), "unknown");
        EXPECT_FALSE(snapshot_has_errors(value));
        // An unreadable route list counts as no default route, so these two answer true where most
        // neighbours answer false.
        EXPECT_TRUE(lacks_ipv4_default_routes(value));
        EXPECT_TRUE(lacks_ipv6_default_routes(value));
        EXPECT_FALSE(is_app_tun_adapter(value));
        EXPECT_FALSE(is_loopback_adapter(value));
        EXPECT_TRUE(collect_active_physical_adapters(value).empty());
        EXPECT_TRUE(find_local_network_routes(value, "10.0.0.0/8").empty());
        EXPECT_EQ(select_local_network_route(value, "10.0.0.0/8"), std::nullopt);
        EXPECT_FALSE(public_ip_probe_completed(value));
        EXPECT_TRUE(collect_active_virtual_adapters(value).empty());
        EXPECT_TRUE(collect_system_dns_servers(value).empty());
        EXPECT_TRUE(default_route_candidates_v4(value).empty());
        EXPECT_FALSE(is_native_tun_network_verified(value, ip::Family::V4));
        EXPECT_FALSE(is_native_tun_network_verified(value, ip::Family::V6));
        EXPECT_FALSE(has_up_app_tun_adapter(value, 30));
        EXPECT_FALSE(is_tun_global_mode(value));
        EXPECT_FALSE(baseline_has_ipv6_route(value));
        EXPECT_TRUE(collect_virtual_adapter_competition(value, adapter_list).empty());
        // With an adapter at hand, a snapshot that cannot be read leaves the observation
        // incomplete; with no adapters there is nothing to observe, and the same snapshot is not
        // incomplete.
        EXPECT_TRUE(is_virtual_adapter_observation_incomplete(value, adapter_list));
        EXPECT_FALSE(is_virtual_adapter_observation_incomplete(value, {}));
        EXPECT_FALSE(has_proxy_environment_settings(value));
        EXPECT_EQ(summarize_native_snapshot(value), empty_summary);

        diagnostic_model::RunnerInput input;
        // The value fills all six members together, so a reader that falls back from one snapshot
        // to another finds nothing usable there either.
        for (json::Value* member : {&input.before_runtime, &input.after_runtime, &input.system_snapshot_before,
                                    &input.system_snapshot_after, &input.public_ipv6_before,
                                    &input.sing_box_config_summary_after}) {
            *member = value;
        }
        // No value, rather than false, keeps "the summary does not say" apart from "the rule is
        // absent".
        EXPECT_EQ(routing_rule_flag(input, "localCidrDnsInCoverage"), std::nullopt);
        EXPECT_TRUE(collect_ipv6_availability_evidence(input).empty());
        // Both strategies fall back to ipv4, even for the last object, where they are an array and
        // an object. The proxy target strategy below has no such fallback and stays without a
        // value.
        EXPECT_EQ(resolve_requested_ip_strategy(input), "ipv4");
        EXPECT_EQ(resolve_effective_ip_strategy(input), "ipv4");
        EXPECT_EQ(selected_proxy_target_strategy(input), std::nullopt);
    }
    EXPECT_EQ(empty_summary.size(), 12u);
    EXPECT_EQ(empty_summary.at("source"), "unknown");
}

// A summary, runtime or settings of any shape: no rule is matched, no plan is
// consistent, and the audit finds no TUN inbound and answers row 1.
TEST(EvaluationHostileValues, TheRuleReadersAndTheTunLoopAuditGiveTheirDefaults) {
    // A real address is passed for both address lists, so an empty result comes from the hostile
    // rules and not from having nothing to match.
    const std::vector<std::string> targets = {"192.0.2.1"};
    for (const char* text : kHostile) {
        const json::Value value = parsed(text);
        SCOPED_TRACE(text);
        // The list readers get the items that the hostile value itself yields, not a hand-made
        // list.
        const std::vector<json::Value> rules = diagnostic_model::collect_json_items(value);
        EXPECT_FALSE(rule_covers_domain(value, "example.cn"));
        EXPECT_FALSE(rule_matches_node_entry(value, targets, targets));
        EXPECT_FALSE(is_smart_direct_rule(value));
        EXPECT_FALSE(has_direct_domestic_rule(rules));
        EXPECT_TRUE(collect_node_entry_direct_rule_indices(rules, targets, targets).empty());
        // The value is passed twice here, as the source of the rules and as the last argument.
        EXPECT_TRUE(collect_unexpected_direct_rules(rules, targets, {}, {}, value).empty());
        EXPECT_TRUE(collect_tun_in_inbounds(rules).empty());
        EXPECT_TRUE(text_items_at_path(value, {"resolvedIps"}).empty());

        diagnostic_model::RunnerInput input;
        // Runtime, settings and attempt trace take the value here, where the test above used
        // system snapshots and the IPv6 probe.
        for (json::Value* member : {&input.before_runtime, &input.after_runtime, &input.final_runtime,
                                    &input.settings, &input.runtime_attempt_trace,
                                    &input.sing_box_config_summary_after}) {
            *member = value;
        }
        EXPECT_EQ(find_covering_rule_outbound(input, "example.cn"), std::nullopt);
        EXPECT_EQ(routing_rule_check(input, "hasProxyFallback"), std::nullopt);
        EXPECT_FALSE(attempt_trace_has_stage(input, "pre-dns-cleanup"));
        EXPECT_FALSE(is_node_connect_plan_consistent(input, value));
        // The audit must answer Skipped rather than fail, and still fill in all 26 details, so a
        // reader of the report can rely on their number whatever the input was.
        const auto check = audit_tun_loop_guard(input);
        EXPECT_EQ(check.status, diagnostic_model::DiagnosticStatus::Skipped);
        EXPECT_EQ(check.details.size(), 26u);
    }
}

}  // namespace hostile_values_test
}  // namespace pyrrox::diagnostic_evaluation
