/*
 * Judges from already collected PublicIpFacts whether traffic leaves through the proxy, comparing
 * public addresses from before and after the connection. Each address check passes the facts
 * through an ordered list of verdict rows in which the first match decides, then writes the
 * evidence into the details and annotates it with a category and a confidence. The order of the
 * rows carries meaning: missing prerequisites and limited probes are sorted out before addresses
 * are compared. The DNS check instead combines the outcomes of the proxy and system-route probes
 * to place a lookup failure. The facts are only read, so the checks do not depend on each other's
 * order.
 */
#include "services/diagnostics/checks/public_ip_checks.h"

#include <cstdint>
#include <string>
#include <utility>

#include "services/diagnostics/evaluation/dns_failure_readers.h"
#include "services/diagnostics/evaluation/probe_readers.h"
#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_checks {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

constexpr const char* kEvidence = "publicIpProbe";
constexpr const char* kNoRecommendation = "No additional recommendation.";

// The message is an owned string because a limited probe may supply its own reason at run time,
// while the other rows use literals.
struct IpVerdict {
    DiagnosticStatus status;
    std::string message;
};

json::Value text_or_null(const std::optional<std::string>& text) {
    return text ? json::Value(*text) : json::Value(nullptr);
}

// The limited row of an IPv4 probe: the build's own reason when it names one.
std::string limited_message(const json::Value& probe, const char* budget_message) {
    return probe_limit_reason(probe).value_or(budget_message);
}

// The reason category of an IPv4 check: not connected, connected without the
// address, or a compared address.
const char* ipv4_reason_category(const PublicIpFacts& facts, bool address_present) {
    // Tested first, so an address missing merely because nothing was connected is put down to the
    // environment and not to a gap in observation.
    if (!facts.connected) return "environment";
    return address_present ? "functional" : "observability";
}

// Rows from "cannot judge" to "compared". A Fail or Pass needs a connection, an unlimited probe,
// an address through the proxy and a trusted baseline that has an address.
IpVerdict local_proxy_verdict(const PublicIpFacts& facts) {
    if (!facts.connected) return {DiagnosticStatus::Skipped, "Runtime is not connected; proxy public IP check skipped"};
    // Comes before the missing-address rows; otherwise a probe cut short by the collection budget
    // would be reported as a Warn about the proxy.
    if (facts.proxy_probe_limited) {
        return {DiagnosticStatus::Limited,
                limited_message(facts.input.public_ip_after_local_proxy,
                                "Public IP probe was limited by the diagnostic collection budget")};
    }
    // Other targets answered through the proxy, so the missing address says more about the address
    // services than about the proxy. This softens the Warn of the next row to Limited.
    if (!facts.after_proxy_v4 && facts.proxy_target_reachable) {
        return {DiagnosticStatus::Limited,
                "Public IP services did not return a usable IP, but independent proxy targets were reachable"};
    }
    if (!facts.after_proxy_v4) return {DiagnosticStatus::Warn, "Local proxy public IP check did not return a usable IP"};
    // A trusted baseline without an address was never compared: no pass.
    if (facts.baseline_trusted && !facts.before_v4) {
        return {DiagnosticStatus::Limited,
                "Pre-connection direct public IP was not obtained; local proxy public IP cannot be compared"};
    }
    // Both addresses are known to exist here, because the earlier rows returned when either was
    // missing. The same address before and after means the proxy did not change the exit, hence
    // Fail.
    if (facts.baseline_trusted && facts.proxy_same_as_before) {
        return {DiagnosticStatus::Fail, "Local proxy public IP is the same as the pre-connection direct public IP"};
    }
    if (facts.baseline_trusted) {
        return {DiagnosticStatus::Pass, "Local proxy public IP differs from the pre-connection direct public IP"};
    }
    // Left for an untrusted baseline. The equality flag is not consulted, since the earlier
    // address may itself have been taken through an existing connection.
    return {DiagnosticStatus::Limited,
            "Existing connected session was reused; pre-connection direct public IP baseline is unavailable"};
}

// Follows the order of the verdict rows, except that an address clears the class first: a limited
// probe that still returned an address is Limited with a null class.
json::Value local_proxy_error_class(const PublicIpFacts& facts) {
    if (facts.after_proxy_v4 || !facts.connected) return nullptr;
    if (facts.proxy_probe_limited) return "observability_limited";
    return facts.proxy_target_reachable ? "public_ip_probe_failed" : "proxy_public_ip_probe_failed";
}

// Every Skipped row is a precondition of the comparison. Pass or Fail is reached only when
// connected in global TUN mode, with an IPv6 address from before and after and a default IPv6
// route outside the TUN.
IpVerdict ipv6_verdict(const PublicIpFacts& facts) {
    if (!facts.connected) return {DiagnosticStatus::Skipped, "Runtime is not connected; IPv6 public IP check skipped"};
    if (!facts.global_tun) {
        return {DiagnosticStatus::Skipped, "IPv6 system-route bypass check only applies to global TUN mode"};
    }
    if (!facts.before_v6) {
        return {DiagnosticStatus::Skipped,
                "No usable pre-connection IPv6 public IP was detected; IPv6 leak comparison skipped"};
    }
    if (!facts.after_direct_v6) {
        return {DiagnosticStatus::Skipped,
                "No usable post-connection IPv6 public IP was detected; IPv6 leak comparison skipped"};
    }
    // Without such a route there is no sign of a path around the TUN, so even an unchanged address
    // is not reported as a Fail.
    if (!facts.non_tun_ipv6_default_route) {
        return {DiagnosticStatus::Skipped,
                "No non-TUN IPv6 default route was observed after connection; IPv6 system-route bypass is not "
                "indicated"};
    }
    if (facts.ipv6_same_as_before) {
        return {DiagnosticStatus::Fail,
                "IPv6 system-route public IP is still the same as before connection; browser traffic may bypass IPv4 "
                "TUN takeover"};
    }
    return {DiagnosticStatus::Pass, "IPv6 system-route public IP differs from the pre-connection IPv6 public IP"};
}

const char* ipv6_confidence(const PublicIpFacts& facts) {
    // The native snapshot takes precedence: with it the confidence is high even when an address is
    // missing. Without it, one missing address gives low and two present addresses give medium.
    if (facts.native_snapshot) return "high";
    if (!facts.before_v6 || !facts.after_direct_v6) return "low";
    return "medium";
}

// The same shape as the proxy verdict, but an unchanged address is only a Warn here, and there is
// no row for other reachable targets.
IpVerdict system_route_verdict(const PublicIpFacts& facts) {
    if (!facts.connected) {
        return {DiagnosticStatus::Skipped, "Runtime is not connected; system-route public IP check skipped"};
    }
    if (facts.direct_probe_limited) {
        return {DiagnosticStatus::Limited,
                limited_message(facts.input.public_ip_after_direct,
                                "System-route public IP probe was limited by the diagnostic collection budget")};
    }
    // This row and the next remove the cases without a usable baseline. Swapping them would give a
    // reused session with no earlier address the message about a failed baseline probe.
    if (facts.after_direct_v4 && !facts.baseline_trusted) {
        return {DiagnosticStatus::Limited,
                "Existing connected session was reused; system-route public IP comparison baseline is unavailable"};
    }
    // A trusted baseline without an address leaves the comparison open: no pass.
    if (facts.after_direct_v4 && !facts.before_v4) {
        return {DiagnosticStatus::Limited,
                "Pre-connection direct public IP was not obtained; system-route public IP cannot be compared"};
    }
    // By now the probe is unlimited, and the address, the trust in the baseline and the earlier
    // address are all settled, so this call alone splits Pass from the Warn below.
    if (facts.after_direct_v4 && facts.direct_comparison_open()) {
        return {DiagnosticStatus::Pass, "System-route public IP differs from the pre-connection direct public IP"};
    }
    if (facts.after_direct_v4) {
        return {DiagnosticStatus::Warn,
                "System-route public IP is still the same as before connection; check TUN route takeover"};
    }
    return {DiagnosticStatus::Warn, "System-route public IP check did not return a usable IP"};
}

json::Value system_route_error_class(const PublicIpFacts& facts) {
    if (facts.after_direct_v4 || !facts.connected) return nullptr;
    if (facts.direct_probe_limited) return "observability_limited";
    // Asked only once an address is known to be absent and the probe was not limited, so a budget
    // cut is not mistaken for a lookup failure. Whatever is not a DNS error falls into the joint
    // TLS or HTTP class.
    if (diagnostic_evaluation::is_dns_resolution_error(facts.input.public_ip_after_direct)) {
        return "dns_system_path_failed";
    }
    return "tls_or_http_failure";
}

// Whether the after-connect check of this probe has no address from a baseline
// that was trusted yet never obtained (the mended rows).
bool uncompared(const PublicIpFacts& facts, const std::optional<std::string>& after) {
    return facts.connected && after && facts.baseline_trusted && !facts.before_v4;
}

// Takes the verdict by value so the message can be moved out; the status is a separate member and
// is unaffected by that move.
DiagnosticCheckResult make_ip_check(const char* name, IpVerdict verdict, json::Value details) {
    return DiagnosticCheckResult::make(name, verdict.status, std::move(verdict.message), std::move(details));
}

}  // namespace

DiagnosticCheckResult check_public_ip_via_local_proxy(const PublicIpFacts& facts) {
    IpVerdict verdict = local_proxy_verdict(facts);
    // Status Limited is shared by several rows, so the probe limit is excluded and uncompared()
    // picks the row with a trusted baseline but no earlier address. A reused session with a proxy
    // address is also Limited, yet not mended, and keeps the functional category.
    const bool mended = verdict.status == DiagnosticStatus::Limited && !facts.proxy_probe_limited &&
                        uncompared(facts, facts.after_proxy_v4);
    json::Value details = json::Value::object();
    details["beforeDirect"] = facts.input.public_ip_before;
    details["afterLocalProxy"] = facts.input.public_ip_after_local_proxy;
    details["sameAsBefore"] = facts.proxy_same_as_before;
    details["proxyTargetReachable"] = facts.proxy_target_reachable;
    details["trustedBeforeBaseline"] = facts.baseline_trusted;
    details["connectionAttemptResult"] = facts.input.connection_attempt_result;
    details["errorClass"] = local_proxy_error_class(facts);
    details["errorStage"] = "public-ip-local-proxy";
    // Without the mended case, the mere presence of an address would label the result functional
    // although nothing was compared.
    const char* category = mended ? "observability" : ipv4_reason_category(facts, facts.after_proxy_v4.has_value());
    return make_ip_check("public-ip-via-local-proxy", std::move(verdict),
                      diagnostic_model::annotate_check_details(std::move(details), category, "high", kEvidence));
}

DiagnosticCheckResult check_public_ipv6_via_system_route(const PublicIpFacts& facts) {
    IpVerdict verdict = ipv6_verdict(facts);
    json::Value details = json::Value::object();
    details["beforeIpv6Direct"] = facts.input.public_ipv6_before;
    details["afterIpv6Direct"] = facts.input.public_ipv6_after_direct;
    details["finalIpv6Direct"] = facts.input.public_ipv6_final;
    details["sameAsBefore"] = facts.ipv6_same_as_before;
    details["proxyType"] = facts.proxy_type;
    details["proxyMode"] = facts.proxy_mode;
    details["effectiveIpStrategy"] = facts.effective_ip_strategy;
    details["ipv6RouteApplied"] = facts.ipv6_route_applied;
    details["ipv6RouteFailureReason"] = text_or_null(facts.ipv6_route_failure_reason);
    details["effectiveDefaultRouteV6"] =
        facts.effective_default_route_v6 ? *facts.effective_default_route_v6 : json::Value(nullptr);
    details["hasNonTunIpv6DefaultRoute"] = facts.non_tun_ipv6_default_route;
    // Pass and Fail are the only outcomes that rest on two compared addresses. The Skipped rows
    // are labelled environment, since a precondition was missing. The status is read here, before
    // the verdict is moved into the result.
    const bool compared = verdict.status == DiagnosticStatus::Pass || verdict.status == DiagnosticStatus::Fail;
    return make_ip_check("public-ipv6-via-system-route", std::move(verdict),
                      diagnostic_model::annotate_check_details(std::move(details),
                                                               compared ? "functional" : "environment",
                                                               ipv6_confidence(facts),
                                                               facts.native_snapshot ? "nativeWindowsApi" : kEvidence));
}

DiagnosticCheckResult check_public_ip_via_system_route(const PublicIpFacts& facts) {
    IpVerdict verdict = system_route_verdict(facts);
    // The counterpart of the proxy check, over the direct probe's limit and address. With a
    // connection, a trusted baseline, an address now and none before, the verdict is Limited and
    // the category becomes observability.
    const bool mended = verdict.status == DiagnosticStatus::Limited && !facts.direct_probe_limited &&
                        uncompared(facts, facts.after_direct_v4);
    json::Value details = json::Value::object();
    details["beforeDirect"] = facts.input.public_ip_before;
    details["afterDirect"] = facts.input.public_ip_after_direct;
    details["afterFinal"] = facts.input.public_ip_final;
    details["sameAsBefore"] = facts.direct_same_as_before;
    details["trustedBeforeBaseline"] = facts.baseline_trusted;
    details["connectionAttemptResult"] = facts.input.connection_attempt_result;
    details["errorClass"] = system_route_error_class(facts);
    details["errorStage"] = "public-ip-system-route";
    const char* category = mended ? "observability" : ipv4_reason_category(facts, facts.after_direct_v4.has_value());
    return make_ip_check("public-ip-via-system-route", std::move(verdict),
                      diagnostic_model::annotate_check_details(std::move(details), category, "high", kEvidence));
}

// The proxy probe serves as the control. Only when it returned an address can a failed lookup on
// the system route be pinned to that route, so the Warn rows need a working proxy.
DiagnosticCheckResult check_system_route_dns_path(const PublicIpFacts& facts) {
    const bool proxy_ok = facts.after_proxy_v4.has_value();
    const bool system_ok = facts.after_direct_v4.has_value();
    // A DNS error counts only when no address came back, so system_ok and system_dns_failed are
    // never both true.
    const bool system_dns_failed =
        !system_ok && diagnostic_evaluation::is_dns_resolution_error(facts.input.public_ip_after_direct);
    const bool remote_doh = diagnostic_evaluation::has_runtime_remote_doh_server(facts.input);
    // The lines are collected only when a remote DoH server is configured.
    const std::uint64_t doh_failures =
        remote_doh ? diagnostic_evaluation::collect_app_dns_failure_lines(facts.input).size() : 0;
    const bool doh_failures_seen = doh_failures > 0;

    IpVerdict verdict{DiagnosticStatus::Pass, "Local proxy and system-route public IP probes both resolved successfully"};
    std::string recommendation = kNoRecommendation;
    // Takes every case the later rows could not explain: no proxy address, or a system-route
    // failure that is not DNS. Past it, the proxy worked and the system route either worked or
    // failed in DNS, so the initial Pass survives only when both probes succeeded.
    if (!proxy_ok || (!system_dns_failed && !system_ok)) {
        verdict = {DiagnosticStatus::Limited, "System-route DNS path could not be classified from the current evidence"};
    } else if (system_dns_failed && doh_failures_seen) {
        verdict = {DiagnosticStatus::Warn,
                   "System-route DNS resolution failed while captured Kernel logs show remote DoH retrieval failures"};
        recommendation =
            "Remote DoH retrieval is failing through the selected proxy; keep bounded DNS timeouts and verify the "
            "proxy path before increasing fallback scope.";
    } else if (system_dns_failed) {
        verdict = {DiagnosticStatus::Warn,
                   "Local proxy path is reachable, but system-route public IP probe failed during DNS lookup"};
        // The advice depends on whether routes for the DNS servers are protected, because that
        // setting names a concrete cause to remove; otherwise only the capture path is left to
        // confirm.
        recommendation = facts.protect_dns_routes
                             ? "In global TUN mode, avoid protecting local DNS servers with physical /32 routes; "
                               "system DNS should enter TUN DNS hijack instead."
                             : "Confirm TUN DNS hijack and system DNS capture path; local proxy path is already healthy.";
    }

    json::Value error_class = nullptr;
    // The same condition that leads to the two Warn rows, so Pass and Limited results carry a null
    // class. Change it together with those rows, or class and verdict will disagree.
    if (proxy_ok && system_dns_failed) error_class = doh_failures_seen ? "dns_remote_doh_failed" : "dns_system_path_failed";
    json::Value dns_server_ips = json::Value::array();
    // Starting from an array keeps the field an empty list, not null, when there are no servers.
    for (const std::string& ip : facts.dns_server_ips) dns_server_ips.push_back(ip);

    json::Value details = json::Value::object();
    details["localProxyPublicIpOk"] = proxy_ok;
    details["systemRoutePublicIpOk"] = system_ok;
    details["systemRouteDnsFailed"] = system_dns_failed;
    details["protectDnsRoutes"] = facts.protect_dns_routes;
    details["dnsServerIps"] = std::move(dns_server_ips);
    details["afterDirect"] = facts.input.public_ip_after_direct;
    details["afterLocalProxy"] = facts.input.public_ip_after_local_proxy;
    details["remoteDohConfigured"] = remote_doh;
    details["remoteDohFailureCount"] = doh_failures;
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "system-route-dns";
    details["recommendation"] = std::move(recommendation);
    // Functional goes with the Warn verdicts alone; a Pass is labelled observability, as is a
    // Limited. The confidence depends only on the proxy probe, so a Limited result with a working
    // proxy is still high.
    const char* category = proxy_ok && system_dns_failed ? "functional" : "observability";
    return make_ip_check("system-route-dns-path", std::move(verdict),
                      diagnostic_model::annotate_check_details(std::move(details), category,
                                                               proxy_ok ? "high" : "medium", kEvidence));
}

}  // namespace pyrrox::diagnostic_checks
