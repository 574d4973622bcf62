// In global TUN: whether local DNS could bypass the TUN DNS hijack, from the
// runtime's DNS protection plan, the addresses the rules send directly and the
// kernel's remote and local DNS servers.
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/evaluation/rule_extractors.h"
#include "services/diagnostics/kernel_config_section/checks.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_model::DiagnosticStatus;
namespace evaluation = diagnostic_evaluation;

namespace {

constexpr const char* kIncomplete =
    "Global TUN DNS bypass guard is incomplete; local DNS may bypass TUN DNS hijack or shadow the remote DNS path";

std::vector<std::string> string_items(const json::Value& value) {
    std::vector<std::string> texts;
    for (const json::Value& item : diagnostic_model::json_items(value)) {
        if (item.is_string()) texts.push_back(item.get<std::string>());
    }
    return texts;
}

std::vector<std::string> string_elements(const json::Value& value) {
    return value.is_array() ? string_items(value) : std::vector<std::string>{};
}

}  // namespace

DiagnosticCheckResult kernel_global_tun_dns_bypass_guard_check(const KernelConfigView& view) {
    const std::optional<bool> protect_dns_routes = bool_at(view.runtime, {"protectionPlan", "protectDnsRoutes"});
    const std::vector<std::string> runtime_dns_servers =
        string_items(value_at(view.runtime, {"protectionPlan", "dnsServerIps"}));
    const std::vector<std::string> remote_servers =
        string_elements(value_at(view.summary, {"dns", "runtimeRemoteDnsServers"}));
    const std::vector<std::string> fallback_servers =
        string_elements(value_at(view.summary, {"dns", "runtimeLocalFallbackDnsServers"}));

    const std::vector<std::string> direct_lan_ips =
        evaluation::collect_rule_target_set(evaluation::collect_direct_lan_rule_ips(view.rules_preview));
    const std::vector<std::string> fallback_rule_ips =
        evaluation::collect_rule_target_set(evaluation::collect_fallback_dns_rule_ips(view.rules_preview));
    const std::vector<std::string> remote_ips = evaluation::collect_rule_target_set(remote_servers);
    const std::vector<std::string> local_ips =
        evaluation::collect_rule_target_set(runtime_dns_servers.empty() ? fallback_servers : runtime_dns_servers);
    // Reported only: a direct-LAN address that is also a local DNS server.
    const std::vector<std::string> direct_lan_overlap = evaluation::collect_covered_targets(direct_lan_ips, local_ips);
    const std::vector<std::string> fallback_remote_overlap =
        evaluation::collect_covered_targets(fallback_rule_ips, remote_ips);
    const bool hijack_ordered = view.has_dns_hijack_rule && view.dns_rule_order_valid;

    DiagnosticStatus status = DiagnosticStatus::Warn;
    std::string message = kIncomplete;
    if (!protect_dns_routes) {
        if (local_ips.empty() && direct_lan_ips.empty()) {
            status = DiagnosticStatus::Limited;
            message = "Global TUN DNS bypass guard could not be fully verified from the current report";
        }
    } else if (!*protect_dns_routes && hijack_ordered && fallback_remote_overlap.empty()) {
        status = DiagnosticStatus::Pass;
        message = view.is_sing_box_kernel
                      ? "Native TUN DNS interception is scoped and ordered; local resolver routes remain direct"
                      : "Global TUN local DNS is not pinned to the physical route and remains behind ordered DNS "
                        "hijack fallback";
    }

    json::Value details = json::Value::object();
    details["protectDnsRoutes"] = protect_dns_routes ? json::Value(*protect_dns_routes) : json::Value();
    details["runtimeDnsServerIps"] = text_array(runtime_dns_servers);
    details["runtimeLocalDnsIps"] = text_array(local_ips);
    details["runtimeRemoteDnsIps"] = text_array(remote_ips);
    details["directLanIps"] = text_array(direct_lan_ips);
    details["localFallbackDnsRuleIps"] = text_array(fallback_rule_ips);
    details["directLanDnsOverlapIps"] = text_array(direct_lan_overlap);
    details["directLanOverlapGuardedByDnsHijack"] = hijack_ordered;
    details["localFallbackRemoteOverlapIps"] = text_array(fallback_remote_overlap);
    details["rulesPreview"] = copy_at(view.summary, {"routing", "rulesPreview"});
    return DiagnosticCheckResult::make("kernel-global-tun-dns-bypass-guard", status, std::move(message),
                                       std::move(details));
}

}  // namespace pyrrox::diagnostic_kernel_config_section
