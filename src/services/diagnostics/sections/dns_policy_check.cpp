/*
 * Checks whether the kernel's DNS and routing hints support the runtime DNS policy when TUN runs
 * in global mode. Flags are read from the config summary and the routing rules, with an absent
 * flag mostly counting as false, and combined into one condition that is looser in places and
 * stricter in others for the sing-box kernel. The raw flags go into the details beside the
 * verdict.
 */
#include <optional>
#include <string_view>

#include "services/diagnostics/evaluation/rule_coverage.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/dns_path_checks.h"
#include "services/diagnostics/sections/section_json.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Gives no value both for a missing path and for a value that is not a boolean, such as the string
// "true" or the number 1, so callers choose their own default.
std::optional<bool> bool_at(const json::Value& value, std::initializer_list<std::string_view> path) {
    const json::Value* found = diagnostic_evaluation::value_at_path(
        value, diagnostic_evaluation::KeyPath(path.begin(), path.size()));
    if (found == nullptr || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

// A boolean of the decision hints wins, even false; else the rule checks'.
bool hinted_flag(const json::Value& summary, std::string_view flag) {
    // A hint that is not a boolean counts as absent, and the rule checks are asked instead. When
    // neither place has a boolean, the flag is false.
    if (const auto hinted = bool_at(summary, {"dns", "decisionHints", flag})) return *hinted;
    return bool_at(summary, {"routing", "ruleChecks", flag}).value_or(false);
}

}  // namespace

DiagnosticCheckResult check_dns_policy_state(const DnsPathFacts& facts) {
    const json::Value& summary = facts.input.sing_box_config_summary_after;
    const bool tun_global = diagnostic_evaluation::is_tun_global_mode(facts.input.after_runtime);
    const bool hijack_rule = hinted_flag(summary, "hasDnsHijackRule");
    const bool fallback_rule = hinted_flag(summary, "hasLocalFallbackDnsRule");
    const bool fallback_server = bool_at(summary, {"dns", "hasLocalFallbackDnsServer"}).value_or(false);
    const bool direct_lan =
        diagnostic_evaluation::routing_rule_flag(facts.input, "localCidrDirectLanCoverage").value_or(false);
    const bool dns_in = diagnostic_evaluation::routing_rule_flag(facts.input, "localCidrDnsInCoverage").value_or(false);
    // Kept optional because the condition needs its value while the details report whether it was
    // present.
    const auto tun_exclusion = diagnostic_evaluation::routing_rule_flag(facts.input, "localCidrTunExclusionCoverage");
    // With sing-box, excluding the local ranges from TUN can stand in for DNS-in coverage; with
    // another kernel only the latter counts.
    const bool cidr_coverage = dns_in || (facts.sing_box_kernel && tun_exclusion.value_or(false));
    // An absent order flag counts as not valid, but this matters only for sing-box; other kernels
    // skip the test.
    const auto rule_order_valid = bool_at(summary, {"routing", "ruleChecks", "dnsRuleOrderValid"});

    // Outside TUN global mode the hints decide nothing.
    const bool consistent = !tun_global || (hijack_rule && ((facts.sing_box_kernel && fallback_server) || fallback_rule) &&
                                            (!facts.sing_box_kernel || rule_order_valid.value_or(false)) &&
                                            direct_lan && cidr_coverage);

    // The flags are recorded whatever the mode, so outside TUN global mode a passing check can
    // still list false ones.
    json::Value details = json::Value::object();
    details["runtimeDnsPolicy"] = facts.runtime_dns_policy;
    details["dnsState"] = facts.dns_state;
    details["protectionPlan"] = facts.protection_plan;
    details["decisionHints"] = copy_at_path(summary, {"dns", "decisionHints"});
    details["rulesStats"] = copy_at_path(summary, {"routing", "rulesStats"});
    details["hasDnsHijackRule"] = hijack_rule;
    details["hasLocalFallbackDnsRule"] = fallback_rule;
    details["nativeLocalResolverConfigured"] = fallback_server;
    // Whether the flag is reported at all, not its value.
    details["nativeTunExclusionCoverage"] = tun_exclusion.has_value();
    details["localCidrDirectLanCoverage"] = direct_lan;
    details["localCidrDnsInCoverage"] = dns_in;
    // One class stands for every unmet condition. With sing-box in TUN global mode, a missing
    // hijack rule and an invalid rule order give the same value.
    details["errorClass"] = consistent ? json::Value(nullptr) : json::Value("local_cidr_proxy_leak");
    details["errorStage"] = "dns-policy";
    return DiagnosticCheckResult::make(
        "dns-policy-state", consistent ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        consistent ? "Runtime DNS policy and Kernel DNS/routing hints are consistent"
                   : "Runtime DNS policy and Kernel DNS/routing hints are inconsistent",
        diagnostic_model::annotate_check_details(std::move(details), "functional", "high",
                                                 "runtimeState+kernelConfigSummary"));
}

}  // namespace pyrrox::diagnostic_sections
