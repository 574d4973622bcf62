#include "services/diagnostics/checks/default_route_checks.h"

#include <string>

#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

json::Value optional_copy(const std::optional<json::Value>& value) { return value ? *value : json::Value(nullptr); }

json::Value string_array(const std::vector<std::string>& texts) {
    json::Value array = json::Value::array();
    for (const std::string& text : texts) array.push_back(text);
    return array;
}

}  // namespace

DiagnosticCheckResult check_default_route_after_connect(const TakeoverInputs& shared, const RouteFacts& routes) {
    const bool connected = shared.runtime_connected;
    DiagnosticStatus status = DiagnosticStatus::Skipped;
    if (routes.enforced && (routes.native_ipv4_verified || routes.effective_uses_tun)) {
        status = DiagnosticStatus::Pass;
    } else if (routes.ipv4_view_limited) {
        status = DiagnosticStatus::Limited;
    } else if (routes.enforced) {
        status = DiagnosticStatus::Fail;
    } else if (connected) {
        status = DiagnosticStatus::Warn;
    }

    std::string message = "Runtime is not connected; default route takeover check skipped";
    if (shared.proxy_mode) {
        status = DiagnosticStatus::Skipped;
        message = "Default route takeover is only required in TUN mode";
    } else if (routes.enforced && routes.native_ipv4_verified) {
        message = "Kernel-owned IPv4 route ranges were verified against configured capture and exclusion policy";
    } else if (routes.enforced && routes.effective_uses_tun) {
        message = "Effective default IPv4 route points to Pyrrox TUN after connection";
    } else if (routes.enforced && routes.effective_uses_baseline_gateway) {
        message =
            "Runtime says routes were applied, but the effective default IPv4 route still points to the physical "
            "gateway";
    } else if (routes.ipv4_view_limited) {
        message = "Native route snapshot did not expose a reliable IPv4 default route after connection";
    } else if (routes.enforced) {
        message = "Runtime says routes were applied, but the effective default IPv4 route does not point to Pyrrox TUN";
    } else if (connected) {
        message = "Runtime is connected, but route enforcement is not marked as applied";
    }

    const json::Value& after = shared.after();
    json::Value details = json::Value::object();
    details["routesAppliedFlag"] = shared.routes_applied;
    details["effectiveDefaultRouteUsesTun"] = routes.effective_uses_tun;
    details["effectiveDefaultRouteV6UsesTun"] = routes.effective_v6_uses_tun;
    details["anyDefaultRouteUsesTun"] = routes.any_uses_tun;
    details["nativeRouteCoverageVerified"] = routes.native_ipv4_verified;
    details["nativeTunNetwork"] = copy_member(after, "nativeTunNetwork");
    details["effectiveDefaultRouteStillUsesBaselineGateway"] = routes.effective_uses_baseline_gateway;
    details["anyDefaultRouteStillUsesBaselineGateway"] = routes.any_uses_baseline_gateway;
    details["baselineInterfaceIndex"] = json::or_null(routes.baseline_index);
    details["baselineNextHop"] = json::or_null(routes.baseline_next_hop);
    details["effectiveDefaultRoute"] = optional_copy(routes.effective_route);
    details["effectiveDefaultRouteV6"] = optional_copy(routes.effective_route_v6);
    details["defaultRoutes"] = copy_member(after, "defaultRoutes");
    details["defaultRoutesV6"] = copy_member(after, "defaultRoutesV6");
    details["snapshotWarnings"] = to_array(shared.after_warnings);
    details["commandErrors"] = to_array(shared.after_command_errors);
    details["systemTakeoverWait"] = shared.input.system_takeover_wait;
    const bool medium = !shared.proxy_mode && routes.ipv4_view_limited && !routes.native_ipv4_verified;
    return DiagnosticCheckResult::make(
        "default-route-after-connect", status, std::move(message),
        diagnostic_model::annotate_check_details(std::move(details), shared.proxy_mode ? "environment" : "functional",
                                                 medium ? "medium" : "high", "nativeWindowsApi"));
}

DiagnosticCheckResult check_default_route_ipv6_after_connect(const TakeoverInputs& shared, const RouteFacts& routes,
                                                             const Ipv6TakeoverFacts& ipv6) {
    const bool verified = routes.native_ipv6_verified;
    const bool no_routes = routes.ipv6_routes.empty();
    const bool tun_route = routes.effective_v6_uses_tun;

    DiagnosticStatus status = DiagnosticStatus::Fail;
    if (ipv6.global_tun_active && verified) {
        status = DiagnosticStatus::Pass;
    } else if (!ipv6.global_tun_active || no_routes) {
        status = DiagnosticStatus::Skipped;
    } else if (routes.ipv6_view_limited) {
        status = DiagnosticStatus::Limited;
    } else if (tun_route) {
        status = ipv6.takeover_applied ? DiagnosticStatus::Pass : DiagnosticStatus::Limited;
    }

    std::string message =
        "IPv6 default route is present but does not point to Pyrrox TUN; browser traffic may bypass takeover";
    if (!shared.runtime_connected) {
        message = "Runtime is not connected; IPv6 default route takeover check skipped";
    } else if (!ipv6.global_tun_active) {
        message = "IPv6 full route takeover is only required in global TUN mode";
    } else if (verified) {
        message = "Kernel-owned IPv6 route ranges are verified without a redundant client default route";
    } else if (no_routes) {
        message = "No IPv6 default route was present after connection; IPv6 takeover is not required";
    } else if (routes.ipv6_view_limited) {
        message = "Native route snapshot did not expose a reliable IPv6 default route after connection";
    } else if (tun_route && ipv6.takeover_applied) {
        message = "Effective default IPv6 route points to Pyrrox TUN after connection";
    } else if (tun_route) {
        message = "Effective IPv6 route uses TUN, but route ownership metadata could not be fully verified";
    }

    const bool separate = !ipv6.local_takeover_required || (ipv6.takeover_applied && (tun_route || verified));
    const json::Value& after = shared.after();
    json::Value details = json::Value::object();
    details["ipv6RouteAppliedFlag"] = ipv6.ipv6_route_applied_flag;
    details["nativeIpv6AutoRoute"] = ipv6.native_auto_route;
    details["nativeRouteCoverageVerified"] = verified;
    details["nativeTunNetwork"] = copy_member(after, "nativeTunNetwork");
    details["ipv6RouteFailureReason"] = json::or_null(ipv6.failure_reason);
    details["localIpv6TakeoverRequired"] = ipv6.local_takeover_required;
    details["localIpv6Evidence"] = string_array(ipv6.local_evidence);
    details["requestedIpStrategy"] = ipv6.requested_strategy;
    details["effectiveIpStrategy"] = ipv6.effective_strategy;
    details["nodeOutboundTargetStrategy"] = json::or_null(ipv6.target_strategy);
    details["targetStrategySource"] = kTargetStrategySource;
    details["targetStrategyScope"] = kTargetStrategyScope;
    details["effectiveDefaultRouteV6UsesTun"] = tun_route;
    details["effectiveDefaultRouteV6"] = optional_copy(routes.effective_route_v6);
    details["defaultRoutesV6"] = copy_member(after, "defaultRoutesV6");
    details["recommendation"] =
        separate ? "IPv6 route takeover and node outbound IP selection are separate diagnostics."
                 : "Treat this as a local route takeover issue. Changing a node to IPv4 outbound does not remove the "
                   "need to capture local IPv6 traffic in global TUN.";
    details["systemTakeoverWait"] = shared.input.system_takeover_wait;

    const bool in_scope = ipv6.global_tun_active && (!no_routes || verified);
    const char* reason = !in_scope                  ? "environment"
                         : verified                 ? "functional"
                         : routes.ipv6_view_limited ? "observability"
                                                    : "functional";
    const bool medium = !verified && routes.ipv6_view_limited;
    return DiagnosticCheckResult::make("default-route-ipv6-after-connect", status, std::move(message),
                                       diagnostic_model::annotate_check_details(
                                           std::move(details), reason, medium ? "medium" : "high", "nativeWindowsApi"));
}

}  // namespace pyrrox::diagnostic_checks
