// The node-connect DNS section over two clean runs, a client-pinned endpoint
// and a kernel-managed domain, varied per row: the choice of S and R and
// their labels, each check's table in its first-match order (the kernel
// dialer before the pinned rows, the trace positions, the selected outbound
// only the first), and check 5's changed refresh that kept its protection.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/diagnostics/sections/node_connect_dns_section.h"

namespace pyrrox::diagnostic_sections {
namespace node_connect_dns_test {

using diagnostic_evaluation::testing::parsed;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using Edit = std::function<void(RunnerInput&)>;

constexpr const char* kPinned = "203.0.113.9";
constexpr const char* kDomain = "node.example.net";

json::Value trace(std::initializer_list<const char*> stages) {
    json::Value events = json::Value::array();
    events.push_back(parsed(R"({"stage": "connect-start"})"));
    for (const char* stage : stages) events.push_back(json::Value{{"stage", stage}});
    return json::Value{{"events", std::move(events)}};
}

// The client resolved the node and pinned its endpoint; everything agrees.
RunnerInput pinned_input() {
    RunnerInput input;
    input.final_runtime = parsed(R"({"proxyType": "tun",
      "nodeConnectState": {"domain": "node.example.net", "pinnedEndpointIp": "203.0.113.9",
        "resolutionOwner": "client", "cleanupBeforeDnsPlan": true, "baseNetworkCapturedAfterCleanup": true,
        "refreshCandidateIps": ["203.0.113.9", 5]},
      "dnsState": {"resolverOwner": "client"},
      "protectionPlan": {"protectedIps": ["203.0.113.9"], "protectedDomains": ["node.example.net"],
                         "protectDnsRoutes": true}})");
    input.runtime_attempt_trace = trace({"pre-dns-cleanup", "node-connect-dns-plan"});
    input.sing_box_config_summary_after = parsed(R"({"outbounds": [{"tag": "direct"},
      {"tag": "selected-proxy", "selectedServer": {"addressKind": "literal-ip"}}]})");
    input.sing_box_config_summary_after["outbounds"][1]["selectedServer"]["addressHash"] =
        diagnostic_lookups::hash_endpoint_address(kPinned);
    return input;
}

// The kernel resolves the node's domain itself; the plan is consistent.
RunnerInput kernel_input() {
    RunnerInput input;
    input.after_runtime = parsed(R"({"proxyType": "proxy", "effectiveIpStrategy": "ipv4",
      "nodeConnectState": {"domain": "node.example.net", "resolutionOwner": "sing-box"},
      "dnsState": {"resolverOwner": "sing-box"}})");
    input.sing_box_config_summary_after = parsed(R"({"outbounds": [{"tag": "selected-proxy",
      "selectedServer": {"addressKind": "domain", "domainResolver": "dns-local", "domainStrategy": "ipv4_only"}}]})");
    input.sing_box_config_summary_after["outbounds"][0]["selectedServer"]["addressHash"] =
        diagnostic_lookups::hash_endpoint_address(kDomain);
    return input;
}

DiagnosticCheckResult check_of(const RunnerInput& input, std::size_t place) {
    const auto section = build_node_connect_dns_section(input);
    EXPECT_EQ(section.items.size(), 5u);
    return place < section.items.size() ? section.items[place] : DiagnosticCheckResult{};
}

struct Row {
    const char* name;
    std::function<RunnerInput()> base;
    Edit edit;
    DiagnosticStatus status;
    std::string message;
};

void expect_rows(const std::vector<Row>& rows, std::size_t place) {
    for (const Row& row : rows) {
        RunnerInput input = row.base();
        row.edit(input);
        const DiagnosticCheckResult check = check_of(input, place);
        EXPECT_EQ(check.status, row.status) << row.name << ": " << check.message;
        EXPECT_EQ(check.message, row.message) << row.name;
        EXPECT_EQ(check.details.at("reasonCategory"), "runtime") << row.name;
    }
}

void none(RunnerInput&) {}

TEST(NodeConnectDnsSection, TheCleanRunsPassAllFiveChecksInOrder) {
    for (const auto& input : {pinned_input(), kernel_input()}) {
        const auto section = build_node_connect_dns_section(input);
        EXPECT_EQ(section.key, "node-connect-dns-diagnostics");
        EXPECT_EQ(section.title, "Node Connect DNS Diagnostics");
        std::vector<std::string> names;
        for (const auto& item : section.items) names.push_back(item.name);
        EXPECT_EQ(names, (std::vector<std::string>{"node-connect-dns-state", "node-connect-cleanup-order",
                                                   "node-connect-route-protection", "node-connect-kernel-config",
                                                   "node-connect-refresh-policy"}));
    }
    const auto pinned = build_node_connect_dns_section(pinned_input());
    for (const auto& item : pinned.items) EXPECT_EQ(item.status, DiagnosticStatus::Pass) << item.name << ": " << item.message;
    EXPECT_EQ(pinned.items[0].details.at("note"),
              "This section is scoped to the proxy node connection domain only. Ordinary target domains such as "
              "YouTube, Google, GitHub or media CDN hosts are intentionally excluded.");
    EXPECT_EQ(pinned.items[1].details.at("cleanupEventIndex"), 1u);
    EXPECT_EQ(pinned.items[1].details.at("nodeConnectDnsEventIndex"), 2u);
    EXPECT_EQ(pinned.items[2].details.at("protectDnsRoutes"), true);
    EXPECT_EQ(pinned.items[2].details.at("protectedDomains"), parsed(R"(["node.example.net"])"));
    EXPECT_EQ(pinned.items[3].message, "Kernel selected proxy uses the resolved node-connect endpoint");
    EXPECT_EQ(pinned.items[4].details.at("refreshCandidateIps"), parsed(R"(["203.0.113.9"])"));
    EXPECT_TRUE(pinned.items[4].details.at("usingStaleResults").is_null());

    const auto kernel = build_node_connect_dns_section(kernel_input());
    EXPECT_EQ(kernel.items[0].message, "Node resolver is kernel-managed; client did not resolve or pin a domain");
    EXPECT_EQ(kernel.items[1].status, DiagnosticStatus::Limited);  // no trace
    EXPECT_EQ(kernel.items[2].message,
              "Kernel domain dialer owns endpoint routing; no client DNS host route is required");
    EXPECT_EQ(kernel.items[2].details.at("resolverOwner"), "sing-box");
    EXPECT_EQ(kernel.items[2].details.at("clientResolutionAttempted"), false);
    EXPECT_EQ(kernel.items[3].message, "Kernel resolver retains the configured node hostname without a client pin");
    EXPECT_EQ(kernel.items[4].message,
              "Kernel owns DNS cache/TTL and address fallback; no client periodic endpoint replacement");
}

TEST(NodeConnectDnsSection, TheStateAndItsRuntimeAreChosenByTarget) {
    struct Case {
        const char* name;
        const char* final_runtime;
        const char* after_runtime;
        const char* label;   // the state label
        const char* chosen;  // the state reported
    };
    const Case cases[] = {
        {"final with a domain", R"({"nodeConnectState": {"domain": "a"}})", R"({"nodeConnectState": {"domain": "b"}})",
         "finalRuntime.nodeConnectState", R"({"domain": "a"})"},
        {"final with only a pin", R"({"nodeConnectState": {"pinnedEndpointIp": ""}})",
         R"({"nodeConnectState": {"domain": "b"}})", "finalRuntime.nodeConnectState", R"({"pinnedEndpointIp": ""})"},
        {"after when final has no target", R"({"nodeConnectState": {"failureReason": "x"}})",
         R"({"nodeConnectState": {"domain": "b"}})", "afterRuntime.nodeConnectState", R"({"domain": "b"})"},
        {"a non-null final kept without targets", R"({"nodeConnectState": {"failureReason": "x"}})",
         R"({"nodeConnectState": {"usingStaleResults": true}})", "finalRuntime.nodeConnectState",
         R"({"failureReason": "x"})"},
        {"a null final gives the after state", R"({"nodeConnectState": null})", R"({"nodeConnectState": 7})",
         "afterRuntime.nodeConnectState", "7"},
        {"none at all", "null", "[1]", "afterRuntime.nodeConnectState", "null"},
    };
    for (const Case& c : cases) {
        RunnerInput input;
        input.final_runtime = parsed(c.final_runtime);
        input.after_runtime = parsed(c.after_runtime);
        const auto section = build_node_connect_dns_section(input);
        ASSERT_EQ(section.items.size(), 5u);
        EXPECT_EQ(section.items[0].details.at("evidenceSource"), c.label) << c.name;
        EXPECT_EQ(section.items[4].details.at("evidenceSource"), c.label) << c.name;
        EXPECT_EQ(section.items[0].details.at("nodeConnectState"), parsed(c.chosen)) << c.name;
        const std::string plan = std::string(c.label).substr(0, std::string(c.label).find('.')) + ".protectionPlan";
        EXPECT_EQ(section.items[2].details.at("evidenceSource"), plan) << c.name;
    }
    // Nothing anywhere: limited, low confidence; nothing to protect; no refresh.
    const auto section = build_node_connect_dns_section(RunnerInput{});
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Limited);
    EXPECT_EQ(section.items[0].message, "Node-connect DNS state is incomplete or unavailable");
    EXPECT_EQ(section.items[0].details.at("confidence"), "low");
    EXPECT_EQ(section.items[2].message, "Pinned endpoint was not available for route-protection verification");
    EXPECT_EQ(section.items[4].message, "No unsafe node-connect refresh replacement was observed");
    for (const auto& item : section.items) EXPECT_NE(item.status, DiagnosticStatus::Skipped) << item.name;
}

TEST(NodeConnectDnsSection, TheStateCheck) {
    const std::string kernel_managed = "Node resolver is kernel-managed; client did not resolve or pin a domain";
    const std::string incomplete = "Node-connect DNS state is incomplete or unavailable";
    expect_rows({
        {"pinned", pinned_input, none, DiagnosticStatus::Pass, "Node-connect DNS state captured a pinned endpoint"},
        {"an empty pin counts", pinned_input,
         [](RunnerInput& i) { i.final_runtime["nodeConnectState"]["pinnedEndpointIp"] = ""; }, DiagnosticStatus::Pass,
         "Node-connect DNS state captured a pinned endpoint"},
        {"pinned with a failure", pinned_input,
         [](RunnerInput& i) { i.final_runtime["nodeConnectState"]["failureReason"] = "x"; }, DiagnosticStatus::Pass,
         "Node-connect DNS state captured a pinned endpoint"},
        {"kernel managed", kernel_input, none, DiagnosticStatus::Pass, kernel_managed},
        {"kernel managed with a failure", kernel_input,
         [](RunnerInput& i) { i.after_runtime["nodeConnectState"]["failureReason"] = "lookup"; },
         DiagnosticStatus::Warn, kernel_managed},
        {"no resolver owner in the runtime", kernel_input,
         [](RunnerInput& i) { i.after_runtime["dnsState"].erase("resolverOwner"); }, DiagnosticStatus::Limited,
         incomplete},
        {"the same with a failure", kernel_input,
         [](RunnerInput& i) {
             i.after_runtime["dnsState"].erase("resolverOwner");
             i.after_runtime["nodeConnectState"]["failureReason"] = "";
         },
         DiagnosticStatus::Warn, incomplete},
    }, 0);
}

TEST(NodeConnectDnsSection, TheCleanupOrderCheck) {
    const std::string proven = "Pre-DNS cleanup happened before node-connect DNS planning";
    const std::string not_proven = "Node-connect DNS planning was not proven to happen after cleanup";
    const std::string no_evidence = "Runtime attempt trace does not contain enough ordering evidence";
    expect_rows({
        {"only a dns-plan event", pinned_input,
         [](RunnerInput& i) { i.runtime_attempt_trace = trace({"pre-dns-cleanup", "x", "dns-plan"}); },
         DiagnosticStatus::Pass, proven},
        {"the cleanup after the plan", pinned_input,
         [](RunnerInput& i) { i.runtime_attempt_trace = trace({"node-connect-dns-plan", "pre-dns-cleanup"}); },
         DiagnosticStatus::Fail, not_proven},
        {"no plan event", pinned_input, [](RunnerInput& i) { i.runtime_attempt_trace = trace({"pre-dns-cleanup"}); },
         DiagnosticStatus::Limited, no_evidence},
        {"the flag unset", pinned_input,
         [](RunnerInput& i) { i.final_runtime["nodeConnectState"]["cleanupBeforeDnsPlan"] = "true"; },
         DiagnosticStatus::Fail, not_proven},
        {"the final runtime's trace", pinned_input,
         [](RunnerInput& i) {
             i.runtime_attempt_trace = nullptr;
             i.final_runtime["runtimeAttemptTrace"] = trace({"pre-dns-cleanup", "node-connect-dns-plan"});
         },
         DiagnosticStatus::Pass, proven},
        {"no base capture in proxy mode under the kernel", kernel_input,
         [](RunnerInput& i) {
             i.runtime_attempt_trace = trace({"pre-dns-cleanup", "dns-plan"});
             i.after_runtime["nodeConnectState"]["cleanupBeforeDnsPlan"] = true;
         },
         DiagnosticStatus::Limited, "Pre-DNS cleanup order is proven; ordinary proxy network observation is unavailable"},
        {"no base capture in TUN mode", kernel_input,
         [](RunnerInput& i) {
             i.runtime_attempt_trace = trace({"pre-dns-cleanup", "dns-plan"});
             i.after_runtime["nodeConnectState"]["cleanupBeforeDnsPlan"] = true;
             i.after_runtime["proxyType"] = "tun";
         },
         DiagnosticStatus::Fail, not_proven},
    }, 1);
    RunnerInput input = pinned_input();
    input.runtime_attempt_trace = trace({"pre-dns-cleanup", "x", "dns-plan"});
    EXPECT_EQ(check_of(input, 1).details.at("nodeConnectDnsEventIndex"), 3u);
    EXPECT_EQ(check_of(kernel_input(), 1).details.at("baseNetworkObservationRequired"), false);
    EXPECT_EQ(check_of(kernel_input(), 1).details.at("confidence"), "medium");
}

TEST(NodeConnectDnsSection, TheRouteProtectionCheck) {
    const std::string unverified = "Pinned endpoint was not available for route-protection verification";
    const std::string missing = "Pinned endpoint is missing from protected IPs";
    expect_rows({
        {"protected", pinned_input, none, DiagnosticStatus::Pass, "Pinned endpoint is included in route protection"},
        {"another case or spaces are not protected", pinned_input,
         [](RunnerInput& i) { i.final_runtime["protectionPlan"]["protectedIps"] = parsed(R"([" 203.0.113.9"])"); },
         DiagnosticStatus::Fail, missing},
        {"no pin", pinned_input, [](RunnerInput& i) { i.final_runtime["nodeConnectState"].erase("pinnedEndpointIp"); },
         DiagnosticStatus::Limited, unverified},
        {"the kernel dialer without a matching plan", kernel_input,
         [](RunnerInput& i) { i.after_runtime["effectiveIpStrategy"] = "ipv6"; }, DiagnosticStatus::Limited,
         unverified},
        {"a pinned kernel state is no kernel dialer", kernel_input,
         [](RunnerInput& i) { i.after_runtime["nodeConnectState"]["pinnedEndpointIp"] = kPinned; },
         DiagnosticStatus::Fail, missing},
    }, 2);
}

TEST(NodeConnectDnsSection, TheKernelConfigCheck) {
    const std::string unmatched = "Kernel selected proxy endpoint could not be fully matched to the pinned endpoint";
    const auto server = [](RunnerInput& i) -> json::Value& {
        return i.sing_box_config_summary_after["outbounds"][1]["selectedServer"];
    };
    expect_rows({
        {"the kernel dialer's other hash", kernel_input,
         [](RunnerInput& i) { i.after_runtime["effectiveIpStrategy"] = "none"; }, DiagnosticStatus::Fail,
         "Kernel hostname or domain resolver does not match the kernel-managed node configuration"},
        {"another pinned hash", pinned_input, [&](RunnerInput& i) { server(i)["addressHash"] = "sha256:00"; },
         DiagnosticStatus::Fail, "Kernel configured endpoint does not match the pinned node-connect endpoint"},
        {"the remarks' resolved address", pinned_input,
         [&](RunnerInput& i) {
             server(i).erase("addressHash");
             i.sing_box_config_summary_after["remarks"]["nodeConnect"] =
                 parsed(R"({"selectedProxyAddressMatchesResolvedIp": true, "resolvedIps": ["203.0.113.9"]})");
         },
         DiagnosticStatus::Pass, "Kernel selected proxy uses the resolved node-connect endpoint"},
        {"a literal address", pinned_input, [&](RunnerInput& i) { server(i).erase("addressHash"); },
         DiagnosticStatus::Pass, "Kernel selected proxy uses a literal node endpoint IP"},
        {"a domain with a pin", pinned_input,
         [&](RunnerInput& i) {
             server(i).erase("addressHash");
             server(i)["addressKind"] = "domain";
         },
         DiagnosticStatus::Warn, unmatched},
        {"the remarks' kind when the server has none", pinned_input,
         [&](RunnerInput& i) {
             server(i) = parsed(R"({"addressKind": 4})");
             i.sing_box_config_summary_after["remarks"]["nodeConnect"] = parsed(R"({"selectedProxyAddressKind": "domain"})");
         },
         DiagnosticStatus::Warn, unmatched},
        {"only the first selected-proxy", pinned_input,
         [&](RunnerInput& i) {
             json::Value first = parsed(R"({"tag": "selected-proxy"})");
             i.sing_box_config_summary_after["outbounds"].insert(i.sing_box_config_summary_after["outbounds"].begin(),
                                                                 first);
         },
         DiagnosticStatus::Limited, unmatched},
    }, 3);
    // A lone outbound object is one item.
    RunnerInput input = pinned_input();
    input.sing_box_config_summary_after["outbounds"] = json::Value(input.sing_box_config_summary_after["outbounds"][1]);
    const DiagnosticCheckResult lone = check_of(input, 3);
    EXPECT_EQ(lone.details.at("selectedProxyUsesPinnedEndpoint"), true);
    EXPECT_EQ(lone.details.at("evidenceSource"), "kernelConfigSummaryAfter.outbounds.selectedServer.addressHash");
    EXPECT_EQ(lone.details.at("confidence"), "medium");
}

TEST(NodeConnectDnsSection, TheRefreshPolicyCheck) {
    const auto flags = [](bool changed, bool kept, bool reconnect) {
        return [=](RunnerInput& i) {
            json::Value& state = i.final_runtime["nodeConnectState"];
            state["refreshChangedPinnedEndpoint"] = changed;
            state["routeProtectionKeptPinnedIp"] = kept;
            state["requiresControlledReconnect"] = reconnect;
        };
    };
    const auto kernel_flag = [](RunnerInput& i) { i.after_runtime["nodeConnectState"]["routeProtectionKeptPinnedIp"] = true; };
    const std::string kernel_owns =
        "Kernel owns DNS cache/TTL and address fallback; no client periodic endpoint replacement";
    expect_rows({
        {"the kernel dialer, nothing set", kernel_input, none, DiagnosticStatus::Pass, kernel_owns},
        {"the kernel dialer with a flag", kernel_input, kernel_flag, DiagnosticStatus::Fail, kernel_owns},
        {"not changed", pinned_input, flags(false, false, true), DiagnosticStatus::Pass,
         "No unsafe node-connect refresh replacement was observed"},
        {"changed, not kept", pinned_input, flags(true, false, true), DiagnosticStatus::Fail,
         "Refresh changed node-connect candidates without proving pinned endpoint protection"},
        {"changed, kept, reconnect", pinned_input, flags(true, true, true), DiagnosticStatus::Warn,
         "Refresh found different candidates and kept the current pinned endpoint for controlled reconnect"},
        {"changed, kept, no reconnect", pinned_input, flags(true, true, false), DiagnosticStatus::Pass,
         "Refresh changed node-connect candidates; route protection kept the pinned endpoint"},
    }, 4);
}

}  // namespace node_connect_dns_test
}  // namespace pyrrox::diagnostic_sections
