/*
 * Builds the section by reading the rule facts once and handing the same facts to each check it
 * runs. Two checks come first for every connection; the proxy type, the routing gate and the mode
 * then choose what follows.
 */
#include "services/diagnostics/checks/rule_verification_section.h"

#include <string>
#include <vector>

#include "services/diagnostics/checks/rule_verification_checks.h"
#include "services/diagnostics/checks/rule_verification_facts.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticSection build_rule_verification_section(const diagnostic_model::RunnerInput& input,
                                                                    const Clock& clock) {
    const auto start = clock.steady_now();
    const RuleVerificationFacts facts = read_rule_verification_facts(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    // These two run before any branching, so they lead the report whatever the mode.
    items.push_back(check_control_plane_direct_rule(facts));
    items.push_back(check_proxy_fallback_rule(facts));
    const json::Value proxy_type = json::member_or_null(input.after_runtime, "proxyType");
    // A missing or non-text `proxyType` counts as not TUN, and the gate below is then not
    // evaluated.
    const bool tun = proxy_type.is_string() && proxy_type.get<std::string>() == "tun";
    // The TUN branch is tried first, so a TUN connection in "rule" mode that passes the gate gets
    // three items, while one that fails it gets the smart-mode pair and four items. Other modes,
    // "unknown" included, end in the global policy check.
    if (tun && program_routing_gate_holds(facts)) {
        items.push_back(check_program_routing_policy(facts));
    } else if (facts.mode == "rule") {
        items.push_back(check_smart_cn_direct_rules(facts));
        items.push_back(check_smart_oversea_proxy_rules(facts));
    } else {
        items.push_back(check_global_mode_rule_policy(facts));
    }
    return diagnostic_model::DiagnosticSection::make(kRuleVerificationSectionKey, kRuleVerificationSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_checks
