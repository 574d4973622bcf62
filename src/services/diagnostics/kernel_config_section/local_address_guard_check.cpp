// Whether the five local ranges are kept off the proxy (direct-LAN rules) and
// out of the tunnel's DNS (DNS-inbound rules, or a sing-box TUN inbound's
// route exclusions). A side is guarded by its coverage flag, or when its list
// leaves no range missing: the TUN exclusion list comes as given, with
// repeats and other entries, so its length proves nothing.
#include <string>
#include <vector>

#include "services/diagnostics/evaluation/entry_readers.h"
#include "services/diagnostics/evaluation/general_readers.h"
#include "services/diagnostics/evaluation/rule_extractors.h"
#include "services/diagnostics/evaluation/topology_readers.h"
#include "services/diagnostics/kernel_config_section/checks.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_model::DiagnosticStatus;
namespace evaluation = diagnostic_evaluation;

namespace {

// Compares the required ranges with two lists drawn from the view, one for direct-LAN routing and
// one for DNS, and reports what each list lacks. The flags from the runner input act twice: they
// fill an empty list before the gaps are computed, and they can settle a side even if gaps remain.
// The status then depends on the rule count first, the proxy side second, and the DNS side only
// where it is examined. The details carry both lists and both gap lists whatever the status is.
std::vector<std::string> required_ranges() {
    return {evaluation::kStandardLocalIpv4Ranges.begin(), evaluation::kStandardLocalIpv4Ranges.end()};
}

// An absent flag reads as false, so it never guards a side by itself and the list has to prove the
// coverage.
bool flag(const KernelConfigView& view, std::string_view name) {
    return evaluation::routing_rule_flag(view.input, name).value_or(false);
}

}  // namespace

DiagnosticCheckResult kernel_local_address_proxy_guard_check(const KernelConfigView& view) {
    const std::vector<std::string> required = required_ranges();
    const bool direct_lan_coverage = flag(view, "localCidrDirectLanCoverage");
    const bool dns_in_coverage = flag(view, "localCidrDnsInCoverage");
    const bool tun_exclusion_coverage = flag(view, "localCidrTunExclusionCoverage");

    std::vector<std::string> proxy_guard =
        evaluation::collect_nonblank_string_set(evaluation::next_direct_lan_local_range(view.rules_preview));
    // The full set stands in only for an empty list. With the flag set and two ranges found, the
    // list stays at two and the other ranges are still reported missing, although the side counts
    // as guarded.
    if (direct_lan_coverage && proxy_guard.empty()) proxy_guard = required;
    // A sing-box kernel is judged by its inbounds, another kernel by its DNS-inbound rules. This
    // choice has to match the one made for the exclusion flag below.
    std::vector<std::string> dns_guard =
        view.is_sing_box_kernel
            ? evaluation::collect_tun_route_exclude_cidrs(view.inbounds)
            : evaluation::collect_nonblank_string_set(evaluation::next_dns_in_local_range(view.rules_preview));
    if (dns_in_coverage && dns_guard.empty()) dns_guard = required;
    const std::vector<std::string> missing_proxy = evaluation::next_unlisted_text(required, proxy_guard);
    const std::vector<std::string> missing_dns = evaluation::next_unlisted_text(required, dns_guard);

    const bool proxy_guarded = direct_lan_coverage || missing_proxy.empty();
    // Without a TUN inbound on sing-box, or in a mode such as "unknown", DNS gaps are listed in
    // the details but cannot cause a warning.
    const bool dns_examined = (!view.is_sing_box_kernel || view.has_tun_inbound) &&
                              (view.proxy_mode == "global" || view.proxy_mode == "rule");
    // The exclusion flag counts for sing-box only and does not fill the list, so a pass may still
    // show missing DNS ranges.
    const bool dns_guarded =
        dns_in_coverage || (view.is_sing_box_kernel && tun_exclusion_coverage) || missing_dns.empty();

    DiagnosticStatus status = DiagnosticStatus::Pass;
    std::string message = "RFC1918 and local-link addresses are guarded by client bypass rules and DNS/TUN exclusions";
    // Tested first, because with no rules an empty list says nothing about the guard; the result
    // is then limited even if both sides have gaps.
    if (view.rule_count == 0) {
        status = DiagnosticStatus::Limited;
        message = "Kernel local-address bypass guard could not be verified from the current routing summary";
    } else if (!proxy_guarded || (dns_examined && !dns_guarded)) {
        status = DiagnosticStatus::Warn;
        message = "Some RFC1918 or local-link addresses are not explicitly guarded from proxy routing";
    }

    json::Value details = json::Value::object();
    details["requiredCidrs"] = text_array(required);
    details["localProxyGuardCidrs"] = text_array(proxy_guard);
    details["localDnsGuardCidrs"] = text_array(dns_guard);
    details["missingProxyGuardCidrs"] = text_array(missing_proxy);
    details["missingDnsGuardCidrs"] = text_array(missing_dns);
    details["rulesStats"] = copy_at(view.summary, {"routing", "rulesStats"});
    // Null for a pass and for a limited result, so the class appears only with the warning.
    details["errorClass"] = status == DiagnosticStatus::Warn ? json::Value("local_cidr_proxy_leak") : json::Value();
    details["errorStage"] = "kernel-routing-local-cidr";
    details["rulesPreview"] = copy_at(view.summary, {"routing", "rulesPreview"});
    return DiagnosticCheckResult::make("kernel-local-address-proxy-guard", status, std::move(message),
                                       std::move(details));
}

}  // namespace pyrrox::diagnostic_kernel_config_section
