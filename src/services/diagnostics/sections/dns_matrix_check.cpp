/*
 * Compares the direct path with the local proxy path and names the split between them, if there is
 * one. Each side is reduced to a few flags from its public IP probes, and the proxy side also
 * draws on its diagnostics entry. An ordered chain then turns the flags into at most one code, and
 * a match gives Warn. Without a match, the check passes only if both sides were observed;
 * otherwise it is Limited.
 */
#include <optional>
#include <string>

#include "services/diagnostics/evaluation/probe_readers.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/evaluation/tun_route_readers.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/sections/dns_path_checks.h"

namespace pyrrox::diagnostic_sections {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;

namespace {

// Undecided keeps a lack of evidence apart from failure. The rules that set a code ask for Healthy
// or Failed, so an undecided proxy matches none of them.
enum class ProxyPathState { Healthy, Failed, Undecided };

// Keeps a code and its message together, so a branch cannot set one without the other. Both point
// at string literals, so the struct owns nothing.
struct PathCode {
    const char* code;
    const char* message;
};

// The local proxy diagnostics' entry, when the diagnostics hold the key.
const json::Value* local_proxy_entry(const diagnostic_model::RunnerInput& input) {
    return diagnostic_lookups::find_member(input.proxy_diagnostics_after, "localProxy");
}

// Success outranks failure: an address from the public IP probe, or one reachable target, makes
// the path healthy even if the probe's status is "error". Failure is considered only after both
// signs of success are absent.
ProxyPathState local_proxy_state(const diagnostic_model::RunnerInput& input) {
    if (diagnostic_evaluation::public_ip_from_probe(input.public_ip_after_local_proxy)) return ProxyPathState::Healthy;
    const json::Value* entry = local_proxy_entry(input);
    const std::optional<bool> reachable =
        entry == nullptr ? std::nullopt : diagnostic_evaluation::any_probe_target_reachable(*entry);
    // Unknown and false are folded together here, since neither proves health; the later
    // has_value() test separates them again.
    if (reachable.value_or(false)) return ProxyPathState::Healthy;
    // The probe's own "error", exactly; another case is no failure here.
    const std::string* status = diagnostic_lookups::string_member(input.public_ip_after_local_proxy, "status");
    if (status != nullptr && *status == "error") return ProxyPathState::Failed;
    // A true result has already returned, so a value here means that targets were judged and none
    // was reachable. With no value, the state stays undecided.
    if (entry != nullptr && reachable.has_value()) return ProxyPathState::Failed;
    return ProxyPathState::Undecided;
}

}  // namespace

DiagnosticCheckResult check_dns_resolution_matrix(const DnsPathFacts& facts) {
    namespace ev = diagnostic_evaluation;
    const diagnostic_model::RunnerInput& input = facts.input;
    // Either address family is enough. An IPv6 DNS error sets this flag even when the IPv4 probe
    // returned an address, so it can be true together with direct_healthy.
    const bool direct_dns_error =
        ev::is_dns_resolution_error(input.public_ip_after_direct) || ev::is_dns_resolution_error(input.public_ipv6_after_direct);
    // The IPv4 probe ended without an address; the IPv6 one is not consulted.
    const bool direct_errored = ev::public_ip_probe_completed(input.public_ip_after_direct) &&
                                !ev::public_ip_from_probe(input.public_ip_after_direct);
    const bool direct_healthy = ev::public_ip_from_probe(input.public_ip_after_direct).has_value() ||
                                ev::public_ip_from_probe(input.public_ipv6_after_direct).has_value();
    // Looks at the failure lines without asking whether the logs were marked captured, because
    // read_dns_path_facts() collects them in both cases.
    const bool doh_failures_logged = facts.remote_doh_configured && !facts.doh_failure_lines.empty();
    const ProxyPathState proxy = local_proxy_state(input);
    const bool proxy_healthy = proxy == ProxyPathState::Healthy;
    const bool proxy_failed = proxy == ProxyPathState::Failed;
    const bool direct_observed = ev::public_ip_probe_completed(input.public_ip_after_direct) ||
                                 ev::public_ip_probe_completed(input.public_ipv6_after_direct);
    const json::Value* entry = local_proxy_entry(input);
    const bool proxy_observed = ev::public_ip_probe_completed(input.public_ip_after_local_proxy) ||
                                (entry != nullptr && ev::any_probe_target_reachable(*entry).has_value());
    // One completed probe, IPv4 or IPv6, is enough for the direct side. The proxy side needs a
    // completed probe or a reachability answer, and a false answer also counts as observed.
    const bool incomplete = !direct_observed || !proxy_observed;

    // The most specific cause comes first. With a direct DNS error and a healthy proxy, logged DoH
    // failures select dns_remote_doh_failed, and without them dns_system_path_failed. Moving the
    // broader direct_errored test up could hide both DNS codes.
    std::optional<PathCode> code;
    if (direct_dns_error && doh_failures_logged && proxy_healthy) {
        code = PathCode{"dns_remote_doh_failed",
                        "Remote DoH retrieval failed while the local proxy target path remained healthy"};
    } else if (direct_dns_error && proxy_healthy) {
        code = PathCode{"dns_system_path_failed",
                        "System DNS/direct path failed while the local proxy path remained healthy"};
    } else if (direct_errored && proxy_healthy) {
        code = PathCode{"system_route_public_ip_probe_failed",
                        "System-route public IP probe failed while the local proxy path remained healthy"};
    } else if (direct_healthy && proxy_failed) {
        // Comes before the global failure on purpose: if the IPv4 probe errored but IPv6 returned
        // an address and the proxy failed, direct_healthy and direct_errored are both true, and
        // the working direct path rules out a global failure.
        code = PathCode{"dns_runtime_or_proxy_path_failed",
                        "System DNS/direct path succeeded while the runtime or proxy path failed"};
    } else if (proxy_failed && (direct_errored || direct_dns_error)) {
        code = PathCode{"dns_or_network_global_failure", "Both system/direct and runtime/proxy DNS paths show failures"};
    }

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "DNS resolution matrix does not show a path split";
    json::Value error_class = nullptr;
    // A matched code wins over incomplete observations, so a split that was found is not reduced
    // to Limited.
    if (code) {
        status = DiagnosticStatus::Warn;
        message = code->message;
        error_class = code->code;
    } else if (incomplete) {
        status = DiagnosticStatus::Limited;
        message = "DNS resolution matrix observations were not captured";
        error_class = "observability_limited";
    }
    json::Value details = json::Value::object();
    details["publicIpAfterDirect"] = input.public_ip_after_direct;
    details["publicIpAfterLocalProxy"] = input.public_ip_after_local_proxy;
    details["publicIpv6AfterDirect"] = input.public_ipv6_after_direct;
    details["localProxyDiagnostics"] = entry == nullptr ? json::Value(nullptr) : *entry;
    details["errorClass"] = std::move(error_class);
    details["errorStage"] = "dns-resolution-matrix";
    // The annotation depends on the code alone, so a Pass and a Limited result both carry
    // "observability" and "medium".
    return DiagnosticCheckResult::make(
        "dns-resolution-matrix", status, std::move(message),
        diagnostic_model::annotate_check_details(std::move(details), code ? "functional" : "observability",
                                                 code ? "high" : "medium", "publicIpProbe+proxyDiagnostics"));
}

}  // namespace pyrrox::diagnostic_sections
