// The native DNS hijack's scope (sing-box), and in global TUN the DNS query
// strategy and whether system DNS is captured into the kernel's DNS.
#include <string>

#include "services/diagnostics/evaluation/tun_strategy_readers.h"
#include "services/diagnostics/kernel_config_section/checks.h"
#include "services/diagnostics/model/json_readers.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_model::DiagnosticStatus;

DiagnosticCheckResult kernel_dns_hijack_scope_check(const KernelConfigView& view) {
    auto unscoped = diagnostic_model::unsigned_integer_value(
        value_at(view.summary, {"routing", "nativeRoute", "unscopedDnsHijackCount"}));
    json::Value details = json::Value::object();
    details["unscopedDnsHijackCount"] = unscoped ? json::Value(*unscoped) : json::Value();
    details["errorStage"] = "kernel-routing-dns-scope";
    if (!unscoped) {
        return DiagnosticCheckResult::make("kernel-dns-hijack-scope", DiagnosticStatus::Limited,
                                           "Native DNS hijack match scope was not collected", std::move(details));
    }
    if (*unscoped == 0) {
        return DiagnosticCheckResult::make("kernel-dns-hijack-scope", DiagnosticStatus::Pass,
                                           "Native DNS hijack actions are restricted to DNS traffic (or absent)",
                                           std::move(details));
    }
    return DiagnosticCheckResult::make("kernel-dns-hijack-scope", DiagnosticStatus::Fail,
                                       "Native DNS hijack action lacks a verified DNS-only match and may consume "
                                       "ordinary application traffic",
                                       std::move(details));
}

DiagnosticCheckResult kernel_global_tun_dns_query_strategy_check(const KernelConfigView& view) {
    const std::string strategy = string_at(view.summary, {"dns", "queryStrategy"}).value_or("unknown");
    const auto is = [&](std::string_view word) { return text::equals_ascii_ci(strategy, word); };
    // The effective strategy and the IPv6 evidence are asked only when the
    // conditions before them hold.
    const bool ipv4_only_justified =
        view.is_sing_box_kernel && is("ipv4_only") &&
        diagnostic_evaluation::resolve_effective_ip_strategy(view.input) == "ipv4" &&
        bool_at(view.runtime, {"sessionBaseline", "ipv6Checked"}).value_or(false) &&
        diagnostic_evaluation::collect_ipv6_availability_evidence(view.input).empty();

    json::Value details = json::Value::object();
    details["dnsQueryStrategy"] = strategy;
    details["effectiveIpStrategy"] = text_or_null(string_at(view.runtime, {"effectiveIpStrategy"}));
    details["requestedIpStrategy"] = text_or_null(string_at(view.runtime, {"requestedIpStrategy"}));
    if (ipv4_only_justified) {
        return DiagnosticCheckResult::make(
            "kernel-global-tun-dns-query-strategy", DiagnosticStatus::Pass,
            "Native IPv4-only DNS matches the explicit IPv4 strategy and observed local baseline", std::move(details));
    }
    if (is("prefer_ipv4") || is("prefer_ipv6") || is("useip")) {
        return DiagnosticCheckResult::make("kernel-global-tun-dns-query-strategy", DiagnosticStatus::Pass,
                                           "Global TUN runtime DNS keeps dual-stack query capability",
                                           std::move(details));
    }
    return DiagnosticCheckResult::make("kernel-global-tun-dns-query-strategy", DiagnosticStatus::Warn,
                                       "Global TUN runtime DNS is coupled to a single-stack node strategy; dual-stack "
                                       "runtime resolution may fail",
                                       std::move(details));
}

DiagnosticCheckResult kernel_global_tun_dns_hijack_check(const KernelConfigView& view) {
    json::Value details = json::Value::object();
    details["hasDnsOut"] = view.has_dns_out;
    details["nativeDnsAction"] = view.is_sing_box_kernel;
    details["hasDnsHijackRule"] = view.has_dns_hijack_rule;
    details["dnsRuleOrderValid"] = view.dns_rule_order_valid;
    details["ruleChecks"] = copy_at(view.summary, {"routing", "ruleChecks"});
    // A sing-box kernel hijacks DNS natively and needs no "dns-out" outbound.
    if ((view.has_dns_out || view.is_sing_box_kernel) && view.has_dns_hijack_rule && view.dns_rule_order_valid) {
        return DiagnosticCheckResult::make("kernel-global-tun-dns-hijack", DiagnosticStatus::Pass,
                                           "Global TUN DNS hijack is configured", std::move(details));
    }
    return DiagnosticCheckResult::make("kernel-global-tun-dns-hijack", DiagnosticStatus::Warn,
                                       "Global TUN DNS hijack is incomplete; system DNS may not enter Kernel DNS",
                                       std::move(details));
}

}  // namespace pyrrox::diagnostic_kernel_config_section
