#include "services/diagnostics/checks/local_ipv6_policy.h"

#include <string>

#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

DiagnosticCheckResult check_local_ipv6_takeover_policy(const TakeoverInputs& shared, const RouteFacts& routes,
                                                       const Ipv6TakeoverFacts& ipv6) {
    const bool no_evidence = ipv6.local_evidence.empty();
    DiagnosticStatus status = DiagnosticStatus::Fail;
    std::string message =
        "Local IPv6 egress is present but the IPv6 default route is not fully taken over by Pyrrox TUN";
    if (!shared.runtime_connected) {
        status = DiagnosticStatus::Skipped;
        message = "Runtime is not connected; local IPv6 takeover policy check skipped";
    } else if (!ipv6.global_tun_active) {
        status = DiagnosticStatus::Skipped;
        message = "Local IPv6 full takeover is only required in global TUN mode";
    } else if (no_evidence && ipv6.baseline_ipv6_checked) {
        status = DiagnosticStatus::Skipped;
        message = "No local IPv6 egress evidence was observed; IPv6 takeover is not required for this run";
    } else if (no_evidence) {
        status = DiagnosticStatus::Limited;
        message = "Global TUN did not capture an IPv6 baseline, so local IPv6 takeover cannot be ruled in or out";
    } else if (!ipv6.takeover_applied) {
        message = "Local IPv6 egress is present but runtime did not apply IPv6 route takeover";
    } else if (routes.native_ipv6_verified) {
        status = DiagnosticStatus::Pass;
        message = "Kernel-owned IPv6 route ranges were verified against capture and exclusion policy";
    } else if (routes.ipv6_view_limited) {
        status = DiagnosticStatus::Limited;
        message = "Local IPv6 exists, but the native route snapshot is limited and cannot verify takeover";
    } else if (routes.effective_v6_uses_tun) {
        status = DiagnosticStatus::Pass;
        message = "Local IPv6 egress is present and the effective IPv6 default route is taken over by Pyrrox TUN";
    }

    const char* recommendation =
        status == DiagnosticStatus::Fail
            ? "Fix route takeover: when global TUN is active, keep node outbound IPv4 if needed but route local IPv6 "
              "default traffic into Pyrrox TUN."
        : status == DiagnosticStatus::Limited
            ? "Re-run diagnostics with native route snapshot available; do not infer that IPv4 node strategy disables "
              "local IPv6 takeover."
            : "Keep local route takeover and node outbound IP strategy as separate policy decisions.";

    const json::Value& after = shared.after();
    json::Value evidence = json::Value::array();
    for (const std::string& name : ipv6.local_evidence) evidence.push_back(name);
    json::Value details = json::Value::object();
    details["localTakeoverRequired"] = ipv6.local_takeover_required;
    details["requirementReason"] =
        "Global TUN must capture local IPv4 and IPv6 independently from the node outbound IP strategy.";
    details["requestedIpStrategy"] = ipv6.requested_strategy;
    details["effectiveIpStrategy"] = ipv6.effective_strategy;
    details["nodeOutboundTargetStrategy"] = json::or_null(ipv6.target_strategy);
    details["targetStrategySource"] = kTargetStrategySource;
    details["targetStrategyScope"] = kTargetStrategyScope;
    details["ipv4NodeStillRequiresLocalIpv6Takeover"] =
        ipv6.effective_strategy == "ipv4" && ipv6.local_takeover_required;
    details["localIpv6Evidence"] = std::move(evidence);
    details["sessionBaselineIpv6Checked"] = ipv6.baseline_ipv6_checked;
    details["sessionBaselineHasIpv6Route"] = diagnostic_evaluation::baseline_has_ipv6_route(shared.input.after_runtime);
    details["ipv6RouteAppliedFlag"] = ipv6.ipv6_route_applied_flag;
    details["nativeIpv6AutoRoute"] = ipv6.native_auto_route;
    details["nativeRouteCoverageVerified"] = routes.native_ipv6_verified;
    details["nativeTunNetwork"] = copy_member(after, "nativeTunNetwork");
    details["ipv6RouteFailureReason"] = json::or_null(ipv6.failure_reason);
    details["effectiveDefaultRouteV6UsesTun"] = routes.effective_v6_uses_tun;
    details["hasNonTunIpv6DefaultRouteAfter"] = diagnostic_evaluation::has_non_tun_ipv6_default_route(after);
    details["effectiveDefaultRouteV6"] = routes.effective_route_v6 ? *routes.effective_route_v6 : json::Value(nullptr);
    details["recommendation"] = recommendation;
    const char* reason = status == DiagnosticStatus::Limited   ? "observability"
                         : status == DiagnosticStatus::Skipped ? "environment"
                                                               : "functional";
    return DiagnosticCheckResult::make(
        "local-ipv6-takeover-policy", status, std::move(message),
        diagnostic_model::annotate_check_details(
            std::move(details), reason, is_native_after_snapshot(after) ? "high" : "medium", "nativeWindowsApi"));
}

}  // namespace pyrrox::diagnostic_checks
