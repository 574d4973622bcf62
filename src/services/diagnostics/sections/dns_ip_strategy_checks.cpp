/*
 * Builds two checks from the after-connect runtime: whether DNS protection is in place, and
 * whether the IP strategy in effect agrees with the requested one. The strategy check resolves
 * both strategies first, then passes the same pair to one helper for the verdict and to another
 * for the advice, so the two texts describe the same case. Both checks judge configuration and
 * recorded state; neither sends a probe.
 */
#include <optional>
#include <string_view>

#include "services/diagnostics/evaluation/node_connect_plan.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/runtime_takeover_checks.h"
#include "services/diagnostics/sections/section_json.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Shared by two branches of judge_strategies(): IPv6 both requested and in effect, and IPv6 in
// effect without having been forced.
constexpr std::string_view kIpv6Requested =
    "Node outbound policy requests IPv6; actual reachability is reported separately";

// The message is a view, so it must point at storage that outlives the verdict; the string
// literals used below do.
struct StrategyVerdict {
    DiagnosticStatus status;
    std::string_view message;
};

// Decides by first match, so the order of the tests is part of the rule. The single Fail is a
// forced IPv6 request that did not end in IPv6: requested "ipv6" with effective "auto" fails just
// as "ipv4" does.
StrategyVerdict judge_strategies(std::string_view requested, std::string_view effective) {
    if (requested == "ipv6" && effective == "ipv6") return {DiagnosticStatus::Pass, kIpv6Requested};
    if (requested == "ipv6") {
        return {DiagnosticStatus::Fail, "Forced IPv6 was requested but the runtime did not use IPv6 egress"};
    }
    // Must precede the general IPv4 result at the end, which would otherwise hide that Auto fell
    // back. Requested "auto" with effective "ipv4" ends here; requested "ipv4" with effective
    // "ipv4" goes on to the last return.
    if (requested == "auto" && effective == "ipv4") {
        return {DiagnosticStatus::Pass, "Auto IP strategy fell back to IPv4 because IPv6 egress was not confirmed"};
    }
    if (effective == "ipv6") return {DiagnosticStatus::Pass, kIpv6Requested};
    if (effective == "auto") {
        return {DiagnosticStatus::Pass, "Node outbound strategy allows IPv4/IPv6 automatic selection"};
    }
    // Catches what is left, so an effective value other than "ipv6" or "auto" is reported as IPv4.
    return {DiagnosticStatus::Pass, "Node outbound strategy is IPv4; local IPv6 takeover is evaluated separately"};
}

// A requested "ipv4" gets its advice whatever the effective strategy is. The fallback advice needs
// the same pair as the fallback verdict above, so keep the two conditions equal. Other pairs, a
// requested "ipv6" included, get the general text.
std::string_view recommend(std::string_view requested, std::string_view effective) {
    if (requested == "ipv4") {
        return "Keep Kernel outbound on IPv4, but still require local IPv6 route takeover in global TUN when the "
               "machine has IPv6.";
    }
    if (requested == "auto" && effective == "ipv4") {
        return "Confirm local IPv6 egress before expecting Auto to use IPv6; IPv4 fallback is expected when IPv6 is "
               "unavailable.";
    }
    return "Keep local IPv4/IPv6 takeover independent from node outbound IP strategy.";
}

}  // namespace

DiagnosticCheckResult build_dns_protection_check(const diagnostic_model::RunnerInput& input) {
    const json::Value& runtime = input.after_runtime;
    const bool plan_consistent = diagnostic_evaluation::is_node_connect_plan_consistent(input, runtime);
    const json::Value* plan = diagnostic_lookups::find_member(runtime, "protectionPlan");
    const json::Value* protected_ips = plan == nullptr ? nullptr : diagnostic_lookups::find_member(*plan, "protectedIps");
    // An absent plan, a value that is not an array and an empty array all count as naming no
    // protected addresses.
    const bool names_protected_ips = protected_ips != nullptr && protected_ips->is_array() && !protected_ips->empty();
    json::Value details = json::Value::object();
    details["dnsState"] = copy_at_path(runtime, {"dnsState"});
    details["protectionPlan"] = copy_at_path(runtime, {"protectionPlan"});
    details["dnsDebug"] = input.dns_debug_after;
    details["kernelDomainResolverConfigured"] = plan_consistent;
    details["scope"] = "resolver_configuration; not_a_dns_reachability_probe";
    // Either sign is enough: a plan judged inconsistent still passes when protectedIps has one
    // entry, and warns when it is []. The message is the same for both results, so the status
    // alone carries the verdict.
    return DiagnosticCheckResult::make(
        "dns-protection", plan_consistent || names_protected_ips ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        "DNS protection plan", std::move(details));
}

DiagnosticCheckResult build_ip_strategy_check(const diagnostic_model::RunnerInput& input) {
    const json::Value& runtime = input.after_runtime;
    const std::string_view requested = diagnostic_evaluation::resolve_requested_ip_strategy(input);
    const std::string_view effective = diagnostic_evaluation::resolve_effective_ip_strategy(input);
    const StrategyVerdict verdict = judge_strategies(requested, effective);
    json::Value details = json::Value::object();
    details["requestedIpStrategy"] = requested;
    details["effectiveIpStrategy"] = effective;
    // Reported as context only; the verdict comes from the requested and effective strategies. The
    // scope entry below keeps readers from taking it for the address family used to reach the
    // node.
    details["xrayTargetStrategy"] = value_or_null(diagnostic_evaluation::selected_proxy_target_strategy(input));
    details["targetStrategySource"] = "captured_selected_proxy_config";
    details["targetStrategyScope"] = "proxied_destination_dns; not_node_endpoint_ip_selection";
    const json::Value* egress = diagnostic_lookups::find_member(runtime, "ipv6EgressState");
    // Null when the runtime has no ipv6EgressState, which keeps unknown apart from a recorded
    // false.
    details["ipv6EgressAvailable"] = egress == nullptr ? json::Value(nullptr) : boolean_or_null(*egress, "available");
    details["ipStrategyFallbackReason"] = string_or_null(runtime, "ipStrategyFallbackReason");
    details["recommendation"] = recommend(requested, effective);
    return DiagnosticCheckResult::make(
        "ip-strategy-egress-policy", verdict.status, std::string(verdict.message),
        diagnostic_model::annotate_check_details(std::move(details), "functional", "high", "runtimeState"));
}

}  // namespace pyrrox::diagnostic_sections
