// The TUN-loop guard audit, one table per variant: the native egress check of
// a sing-box summary and the routing-summary audit of an Xray-form summary,
// each row varied from one guarded document.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/evaluation/tun_loop_audit.h"
#include "services/kernel/routing_rules/rule_strings.h"

namespace pyrrox::diagnostic_evaluation {
namespace tun_loop_audit_test {

using diagnostic_model::DiagnosticStatus;
using json::Value;
using testing::parsed;
using Changes = std::vector<std::pair<std::string, std::string>>;

// {"summary", "runtime", "settings"} with the member at each pointer replaced
// by the JSON text ("/-" appends), or removed for "-".
Value varied(Value value, const Changes& changes) {
    for (const auto& [pointer, replacement] : changes) {
        const Value::json_pointer at(pointer);
        if (replacement == "-") {
            value.at(at.parent_pointer()).erase(at.back());
        } else {
            value[at] = parsed(replacement);
        }
    }
    return value;
}

diagnostic_model::DiagnosticCheckResult audit_of(const Value& document) {
    diagnostic_model::RunnerInput input;
    input.sing_box_config_summary_after = document.value("summary", Value());
    input.after_runtime = document.value("runtime", Value());
    input.settings = document.value("settings", Value());
    return audit_tun_loop_guard(input);
}

const Value& native_document() {
    static const Value document = parsed(R"({
      "summary": {"kernel": "sing-box",
                  "inbounds": [{"tag": "tun-in", "protocol": "tun"}, {"tag": "socks-in", "protocol": "socks"}],
                  "routing": {"nativeRoute": {"autoDetectInterface": true, "defaultInterface": null,
                                              "unscopedDnsHijackCount": 0}}},
      "runtime": {"proxyType": "tun", "proxyMode": "global"}
    })");
    return document;
}

constexpr const char* kNativePass =
    "sing-box native egress interface binding is configured; this is not a data-plane reachability check";
constexpr const char* kNativeLimited =
    "sing-box native egress binding is not confirmed; legacy Xray interface fields do not apply";

TEST(EvaluationTunLoopAudit, NativeEgressCheck) {
    struct Case {
        const char* what;
        Changes changes;
        DiagnosticStatus status;
        const char* message;
    };
    const Case cases[] = {
        {"auto-detect on", {}, DiagnosticStatus::Pass, kNativePass},
        {"a blank default interface", {{"/summary/routing/nativeRoute", R"({"autoDetectInterface":false,"defaultInterface":" \t"})"}},
         DiagnosticStatus::Limited, kNativeLimited},
        {"a named default interface", {{"/summary/routing/nativeRoute", R"({"defaultInterface":"Ethernet"})"}},
         DiagnosticStatus::Pass, kNativePass},
        {"auto-detect whatever the interface", {{"/summary/routing/nativeRoute/defaultInterface", R"("")"}},
         DiagnosticStatus::Pass, kNativePass},
        {"auto-detect as text", {{"/summary/routing/nativeRoute/autoDetectInterface", R"("true")"}},
         DiagnosticStatus::Limited, kNativeLimited},
        {"no native route", {{"/summary/routing", "[]"}}, DiagnosticStatus::Limited, kNativeLimited},
        {"TUN from the runtime alone", {{"/summary/inbounds", R"([{"protocol":"socks"}])"}}, DiagnosticStatus::Pass,
         kNativePass},
        {"\"TUN\" in capitals", {{"/summary/inbounds", "[]"}, {"/runtime/proxyType", R"("TUN")"}},
         DiagnosticStatus::Skipped, "TUN is not enabled"},
        {"a protocol \"TUN\"", {{"/summary/inbounds/0/protocol", R"("TUN")"}, {"/runtime/proxyType", R"("proxy")"}},
         DiagnosticStatus::Skipped, "TUN is not enabled"},
        {"a lone inbound object", {{"/summary/inbounds", R"({"protocol":"tun"})"}, {"/runtime", "null"}},
         DiagnosticStatus::Skipped, "TUN is not enabled"},
    };
    for (const Case& c : cases) {
        const Value document = varied(native_document(), c.changes);
        const auto check = audit_of(document);
        EXPECT_EQ(check.name, "kernel-tun-loop-guard");
        EXPECT_EQ(check.status, c.status) << c.what;
        EXPECT_EQ(check.message, c.message) << c.what;
        Value details = Value::object();
        details["kernel"] = "sing-box";
        details["nativeRoute"] = document["summary"]["routing"].is_object()
                                     ? document["summary"]["routing"]["nativeRoute"]
                                     : Value();
        details["tunEnabled"] = c.status != DiagnosticStatus::Skipped;
        EXPECT_EQ(check.details, details) << c.what;
    }
    // Another spelling of the kernel is the routing-summary audit's.
    EXPECT_EQ(audit_of(varied(native_document(), {{"/summary/kernel", R"("Sing-Box")"}})).details["evidenceSource"],
              "xrayConfigSummaryAfter.inbounds+routing.rulesPreview+remarks.tunLoopGuard");
}

// An Xray-form summary whose tun-in is guarded: "auto" egress, the node
// entry's direct rule, the local range rule, the catch-all to the proxy, and
// guard claims that agree.
const Value& routing_document() {
    static const Value document = parsed(R"({
      "summary": {"kernel": "xray",
                  "inbounds": [{"tag": "tun-in", "protocol": "tun", "autoOutboundsInterface": "auto"},
                               {"tag": "socks-in", "protocol": "socks"}],
                  "outbounds": [{"tag": "selected-proxy"}, {"tag": "direct"}],
                  "routing": {"ruleCount": 3, "ruleChecks": {"hasProxyFallback": false},
                              "rulesPreview": [
                                {"outboundTag": "direct", "inboundTag": ["tun-in"], "ip": ["192.0.2.1/32"]},
                                {"outboundTag": "direct", "ip": ["10.0.0.0/8", "192.168.0.0/16"]},
                                {"outboundTag": "selected-proxy", "inboundTag": ["tun-in"]}]},
                  "remarks": {"tunLoopGuard": {"nodeEntryBypass": {"ipTargets": ["192.0.2.1"]},
                                               "normalProxyPath": "tun-in->selected-proxy",
                                               "trueEgressLoopRisk": false, "autoOutboundsInterface": "auto"}}},
      "runtime": {"proxyType": "tun", "proxyMode": "rule"},
      "settings": {"controlPlaneDirectDomains": ["control.example"]}
    })");
    return document;
}

constexpr const char* kRow1 = "TUN loop guard is not applicable because the runtime is not using TUN";
constexpr const char* kRow2NodeEntry =
    "The selected node entry has no direct bypass rule, so the node connection may re-enter the TUN path";
constexpr const char* kRow2NoFallback = "TUN inbound has no verifiable tun-in -> selected-proxy fallback path";
constexpr const char* kRow3 = "A non-node direct route applies to tun-in and may bypass the selected proxy";
constexpr const char* kRow4 =
    "TUN egress uses auto interface selection and the normal tun-in -> selected-proxy path is intact";
constexpr const char* kRow5 = "TUN loop guard claims and the observed routing summary are inconsistent";
constexpr const char* kRow6 =
    "TUN inbound is missing autoOutboundsInterface=auto; node egress can re-enter the TUN path";
constexpr const char* kRow7 = "TUN runtime was requested, but the tun-in configuration summary is incomplete";

const std::string kUnexpectedRule = R"({"outboundTag":"direct","ip":["203.0.113.0/24"]})";
const std::string kNoNodeRule = R"([{"outboundTag":"selected-proxy"}])";

TEST(EvaluationTunLoopAudit, RoutingSummaryRowsInOrder) {
    const std::string api_host = routing_rules::service_api_host();
    struct Case {
        const char* what;
        Changes changes;
        DiagnosticStatus status;
        const char* message;
        const char* error_class;  // null for JSON null
    };
    const Case cases[] = {
        {"guarded", {}, DiagnosticStatus::Pass, kRow4, nullptr},
        {"row 1: no TUN at all", {{"/summary/inbounds/0/tag", R"("mixed-in")"}, {"/runtime/proxyType", R"("proxy")"}},
         DiagnosticStatus::Skipped, kRow1, nullptr},
        {"row 1: no summary, a proxy runtime", {{"/summary", "-"}, {"/runtime/proxyType", R"("proxy")"}},
         DiagnosticStatus::Skipped, kRow1, nullptr},
        {"row 2: no fallback rule", {{"/summary/routing/rulesPreview/2/port", R"("443")"}}, DiagnosticStatus::Warn,
         kRow2NoFallback, nullptr},
        {"row 2: no fallback, no node entry rule",
         {{"/summary/routing/rulesPreview", R"([{"outboundTag":"direct","ip":["10.0.0.0/8"]}])"}},
         DiagnosticStatus::Warn, kRow2NoFallback, "tun_node_entry_loop_candidate"},
        {"row 2: no node entry rule", {{"/summary/routing/rulesPreview", kNoNodeRule}}, DiagnosticStatus::Warn,
         kRow2NodeEntry, "tun_node_entry_loop_candidate"},
        {"row 2: no node entry rule and a bypass",
         {{"/summary/routing/rulesPreview", kNoNodeRule}, {"/summary/routing/rulesPreview/-", kUnexpectedRule}},
         DiagnosticStatus::Warn, kRow2NodeEntry, "tun_direct_route_bypass"},
        {"row 2: no fallback and a bypass",
         {{"/summary/routing/rulesPreview/2", kUnexpectedRule}},
         DiagnosticStatus::Warn, kRow2NoFallback, "tun_direct_route_bypass"},
        {"the full summary's fallback", {{"/summary/routing/rulesPreview/2/network", R"("tcp")"},
                                         {"/summary/routing/ruleChecks/hasProxyFallback", "true"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"row 3: a direct route on tun-in", {{"/summary/routing/rulesPreview/-", kUnexpectedRule}},
         DiagnosticStatus::Warn, kRow3, "tun_direct_route_bypass"},
        {"row 3: \"geosite:cn\" direct in \"Global\"",
         {{"/summary/routing/rulesPreview/-", R"({"outboundTag":"direct","domain":["geosite:cn"]})"},
          {"/runtime/proxyMode", R"("Global")"}},
         DiagnosticStatus::Warn, kRow3, "tun_direct_route_bypass"},
        {"\"geosite:cn\" direct in rule mode",
         {{"/summary/routing/rulesPreview/-", R"({"outboundTag":"direct","domain":["geosite:cn"]})"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"the API host after \"full:\" and \"domain:\"",
         {{"/summary/routing/rulesPreview/-", R"({"outboundTag":"direct","domain":["full:)" + api_host + R"("]})"},
          {"/summary/routing/rulesPreview/-", R"({"outboundTag":"direct","domain":["domain:)" + api_host + R"("]})"},
          {"/settings/controlPlaneDirectDomains", R"(["other.example"])"}, {"/runtime/proxyMode", R"("global")"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"a settings' control-plane domain beside others",
         {{"/summary/routing/rulesPreview/-", R"({"outboundTag":"direct","domain":["a.example","Control.Example"]})"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"no claims and no node targets", {{"/summary/remarks", "-"}, {"/summary/routing/rulesPreview/0", "7"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"row 5: empty claims", {{"/summary/remarks/tunLoopGuard", "{}"}, {"/summary/routing/rulesPreview/0", "7"}},
         DiagnosticStatus::Warn, kRow5, nullptr},
        {"row 5: a loop risk claimed", {{"/summary/remarks/tunLoopGuard/trueEgressLoopRisk", "true"}},
         DiagnosticStatus::Warn, kRow5, nullptr},
        {"row 5: an empty claimed interface", {{"/summary/remarks/tunLoopGuard/autoOutboundsInterface", R"("")"}},
         DiagnosticStatus::Warn, kRow5, nullptr},
        {"a claimed interface of no text", {{"/summary/remarks/tunLoopGuard/autoOutboundsInterface", "1"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"row 6: \"Auto\"", {{"/summary/inbounds/0/autoOutboundsInterface", R"("Auto")"}}, DiagnosticStatus::Fail,
         kRow6, "tun_egress_loop_risk"},
        {"the interface in settings",
         {{"/summary/inbounds/0/autoOutboundsInterface", "-"},
          {"/summary/inbounds/0/settings", R"({"autoOutboundsInterface":"auto"})"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"the second tun-in's interface",
         {{"/summary/inbounds/0/autoOutboundsInterface", "false"},
          {"/summary/inbounds/-", R"({"tag":"tun-in","autoOutboundsInterface":"auto"})"}},
         DiagnosticStatus::Pass, kRow4, nullptr},
        {"row 7: a tun-in tag in capitals", {{"/summary/inbounds/0/tag", R"("TUN-IN")"}}, DiagnosticStatus::Limited,
         kRow7, nullptr},
        {"row 7: no summary, \"TUN\"", {{"/summary", "-"}, {"/runtime/proxyType", R"("TUN")"}},
         DiagnosticStatus::Limited, kRow7, nullptr},
    };
    for (const Case& c : cases) {
        const auto check = audit_of(varied(routing_document(), c.changes));
        EXPECT_EQ(check.status, c.status) << c.what;
        EXPECT_EQ(check.message, c.message) << c.what;
        EXPECT_EQ(check.details["errorClass"], c.error_class ? Value(c.error_class) : Value()) << c.what;
        const bool alarmed = c.status == DiagnosticStatus::Warn || c.status == DiagnosticStatus::Fail;
        EXPECT_EQ(check.details["reasonCategory"],
                  alarmed ? "runtime" : c.status == DiagnosticStatus::Limited ? "observability" : "functional")
            << c.what;
        EXPECT_EQ(check.details["confidence"], alarmed ? "high" : "medium") << c.what;
        EXPECT_EQ(check.details.size(), 26u) << c.what;
    }
}

TEST(EvaluationTunLoopAudit, RoutingSummaryDetails) {
    const auto guarded = audit_of(routing_document()).details;
    const Value& summary = routing_document()["summary"];
    EXPECT_EQ(guarded["runtimeProxyType"], "tun");
    EXPECT_EQ(guarded["tunRuntimeEnabled"], true);
    EXPECT_EQ(guarded["tunInboundPresent"], true);
    EXPECT_EQ(guarded["autoOutboundsInterface"], "auto");
    EXPECT_EQ(guarded["autoOutboundsInterfaceConfigured"], true);
    EXPECT_EQ(guarded["normalProxyPath"], "tun-in->selected-proxy");
    EXPECT_EQ(guarded["fallbackRuleIndices"], parsed("[2]"));
    EXPECT_EQ(guarded["fallbackPresentFromFullSummary"], false);
    EXPECT_EQ(guarded["previewTruncated"], false);
    EXPECT_EQ(guarded["nodeEntryBypass"], summary["remarks"]["tunLoopGuard"]["nodeEntryBypass"]);
    EXPECT_EQ(guarded["nodeIpTargets"], parsed(R"(["192.0.2.1"])"));
    EXPECT_EQ(guarded["nodeDomainTargets"], Value::array());
    EXPECT_EQ(guarded["nodeEntryDirectRuleIndices"], parsed("[0]"));
    EXPECT_EQ(guarded["nodeEntryDirectRuleMissing"], false);
    EXPECT_EQ(guarded["unexpectedDirectRuleCount"], 0);
    EXPECT_EQ(guarded["unexpectedDirectRules"], Value::array());
    EXPECT_EQ(guarded["tunLoopGuard"], summary["remarks"]["tunLoopGuard"]);
    EXPECT_EQ(guarded["inbounds"], summary["inbounds"]);
    EXPECT_EQ(guarded["outbounds"], summary["outbounds"]);
    EXPECT_EQ(guarded["rulesPreview"], summary["routing"]["rulesPreview"]);
    EXPECT_EQ(guarded["errorStage"], "kernel-routing-tun-loop-guard");
    EXPECT_EQ(guarded["note"], "The selected node entry direct rule is expected in TUN mode; only non-node direct "
                               "routes are reported as bypass candidates.");

    const auto bypassed = audit_of(varied(routing_document(), {{"/summary/routing/rulesPreview/-", kUnexpectedRule}}));
    EXPECT_EQ(bypassed.details["unexpectedDirectRuleCount"], 1);
    EXPECT_EQ(bypassed.details["unexpectedDirectRules"], parsed(R"([{"index":3,"rule":)" + kUnexpectedRule + "}]"));

    const auto fallback_claimed = audit_of(varied(routing_document(),
        {{"/summary/routing/rulesPreview/2/port", R"("")"}, {"/summary/routing/ruleChecks/hasProxyFallback", "true"}}));
    EXPECT_EQ(fallback_claimed.details["fallbackRuleIndices"], Value::array());
    EXPECT_EQ(fallback_claimed.details["fallbackPresentFromFullSummary"], true);
    EXPECT_EQ(fallback_claimed.details["normalProxyPath"], "tun-in->selected-proxy");
    const auto no_fallback = audit_of(varied(routing_document(), {{"/summary/routing/rulesPreview/2/port", R"("")"}}));
    EXPECT_EQ(no_fallback.details["normalProxyPath"], Value());

    const auto capital = audit_of(varied(routing_document(), {{"/summary/inbounds/0/autoOutboundsInterface", R"("Auto")"}}));
    EXPECT_EQ(capital.details["autoOutboundsInterface"], "Auto");
    EXPECT_EQ(capital.details["autoOutboundsInterfaceConfigured"], false);
    const auto none = audit_of(varied(routing_document(), {{"/summary/inbounds/0/autoOutboundsInterface", "-"}}));
    EXPECT_EQ(none.details["autoOutboundsInterface"], Value());
    EXPECT_EQ(none.status, DiagnosticStatus::Fail);

    for (const auto& [count, truncated] : std::vector<std::pair<const char*, bool>>{
             {"4", true}, {"3", false}, {"4.0", false}, {"-1", false}, {R"("4")", false}}) {
        EXPECT_EQ(audit_of(varied(routing_document(), {{"/summary/routing/ruleCount", count}})).details["previewTruncated"],
                  truncated)
            << count;
    }
}

TEST(EvaluationTunLoopAudit, NodeTargetsFallBackToTheNodeConnectRemark) {
    struct Case {
        const char* what;
        Changes changes;
        const char* ips;
        const char* domains;
        bool missing;
        const char* message;
    };
    const Changes from_node_connect = {{"/summary/remarks/tunLoopGuard/nodeEntryBypass", "{}"}};
    auto with = [&](Changes more) {
        Changes all = from_node_connect;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    const Case cases[] = {
        {"the claimed IP targets win", {{"/summary/remarks/nodeConnect", R"({"effectiveHost":"198.51.100.7"})"}},
         R"(["192.0.2.1"])", "[]", false, kRow4},
        {"an address host", with({{"/summary/remarks/nodeConnect", R"({"effectiveHost":"192.0.2.1"})"}}),
         R"(["192.0.2.1"])", "[]", false, kRow4},
        {"a host with a leading blank", with({{"/summary/remarks/nodeConnect", R"({"effectiveHost":" 192.0.2.1"})"}}),
         "[]", R"([" 192.0.2.1"])", true, kRow2NodeEntry},
        {"a domain host and its resolved addresses",
         with({{"/summary/remarks/nodeConnect",
                R"({"effectiveHost":"node.example.net","resolvedIps":["198.51.100.7"," 192.0.2.9","node",3,"192.0.2.1"]})"}}),
         R"(["192.0.2.1","198.51.100.7"])", R"(["node.example.net"])", false, kRow4},
        {"an empty domain target keeps the remark out",
         {{"/summary/remarks/tunLoopGuard/nodeEntryBypass", R"({"ipTargets":[],"domainTarget":""})"},
          {"/summary/remarks/nodeConnect", R"({"effectiveHost":"198.51.100.7"})"}},
         "[]", "[]", false, kRow3},
        {"a claimed domain target",
         {{"/summary/remarks/tunLoopGuard/nodeEntryBypass", R"({"ipTargets":[" "],"domainTarget":"Node.Example.NET."})"}},
         "[]", R"(["Node.Example.NET."])", true, kRow2NodeEntry},
        {"a remark that is no object", with({{"/summary/remarks/nodeConnect", R"(["192.0.2.1"])"}}), "[]", "[]", false, kRow3},
    };
    for (const Case& c : cases) {
        const auto check = audit_of(varied(routing_document(), c.changes));
        EXPECT_EQ(check.details["nodeIpTargets"], parsed(c.ips)) << c.what;
        EXPECT_EQ(check.details["nodeDomainTargets"], parsed(c.domains)) << c.what;
        EXPECT_EQ(check.details["nodeEntryDirectRuleMissing"], c.missing) << c.what;
        EXPECT_EQ(check.message, c.message) << c.what;
    }
}

TEST(EvaluationTunLoopAudit, TunInInboundsByExactTag) {
    const auto inbounds = parsed(R"([{"tag":"tun-in","n":1},{"tag":"TUN-IN"},"tun-in",{"tag":" tun-in"},{"tag":"tun-in","n":2}])")
                              .get<std::vector<Value>>();
    EXPECT_EQ(collect_tun_in_inbounds(inbounds), (std::vector<Value>{inbounds[0], inbounds[4]}));
}

}  // namespace tun_loop_audit_test
}  // namespace pyrrox::diagnostic_evaluation
