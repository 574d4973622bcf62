// The first three checks: a summary at all, the two outbounds every generated
// configuration holds, and the routing mode and rule count.
#include <string>

#include "services/diagnostics/kernel_config_section/checks.h"

namespace pyrrox::diagnostic_kernel_config_section {

using diagnostic_model::DiagnosticStatus;

// Each check grades fields already held by the view and copies the evidence into its details, so
// the checks share no other state and can run in any order. The load check passes the whole
// summary as its details, while the other two build an object of selected values. Absent texts are
// written as null rather than left out, which keeps the set of detail keys the same for every
// outcome.
DiagnosticCheckResult kernel_config_load_check(const KernelConfigView& view) {
    if (view.status == "ok") {
        return DiagnosticCheckResult::make("kernel-config-load", DiagnosticStatus::Pass,
                                           "Kernel config summary was loaded", view.summary);
    }
    // An absent status has already become "missing" in the view and only warns. Any other text
    // besides "ok", for example "invalid", is a failure.
    const DiagnosticStatus status = view.status == "missing" ? DiagnosticStatus::Warn : DiagnosticStatus::Fail;
    return DiagnosticCheckResult::make("kernel-config-load", status, "Kernel config summary is unavailable",
                                       view.summary);
}

// Both outbounds must be present to pass; one alone still warns. The send-through address and the
// baseline local address are shown together for comparison and do not affect the status.
DiagnosticCheckResult kernel_outbounds_check(const KernelConfigView& view) {
    json::Value details = json::Value::object();
    details["hasSelectedProxy"] = view.has_selected_proxy;
    details["hasDirectLan"] = view.has_direct_lan;
    details["selectedProxySendThrough"] = text_or_null(view.selected_proxy_send_through);
    details["baselineLocalIpv4"] = text_or_null(string_at(view.runtime, {"sessionBaseline", "localIpv4"}));
    if (view.has_selected_proxy && view.has_direct_lan) {
        return DiagnosticCheckResult::make("kernel-outbounds", DiagnosticStatus::Pass,
                                           "Expected selected-proxy and direct-lan outbounds exist", std::move(details));
    }
    return DiagnosticCheckResult::make("kernel-outbounds", DiagnosticStatus::Warn,
                                       "Expected outbounds are missing from the config summary", std::move(details));
}

DiagnosticCheckResult kernel_routing_summary_check(const KernelConfigView& view) {
    json::Value details = json::Value::object();
    details["mode"] = view.proxy_mode;
    details["domainStrategy"] = text_or_null(string_at(view.summary, {"routing", "domainStrategy"}));
    details["modeTag"] = text_or_null(string_at(view.summary, {"routing", "modeTag"}));
    details["ruleCount"] = view.rule_count;
    details["ruleChecks"] = copy_at(view.summary, {"routing", "ruleChecks"});
    details["rulesStats"] = copy_at(view.summary, {"routing", "rulesStats"});
    details["rulesPreview"] = copy_at(view.summary, {"routing", "rulesPreview"});
    // The mode plays no part: 12 rules with a DNS hijack rule in valid order pass even when the
    // mode is "unknown", while a count of zero warns whatever the other two flags say.
    const bool complete = view.rule_count > 0 && view.has_dns_hijack_rule && view.dns_rule_order_valid;
    return DiagnosticCheckResult::make(
        "kernel-routing-summary", complete ? DiagnosticStatus::Pass : DiagnosticStatus::Warn,
        "Kernel routing mode " + view.proxy_mode + ", rule count " + std::to_string(view.rule_count),
        std::move(details));
}

}  // namespace pyrrox::diagnostic_kernel_config_section
