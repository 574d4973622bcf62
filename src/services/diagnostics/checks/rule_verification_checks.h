// The checks of the rule verification section. Each reads the summary's
// `ruleChecks` flag first and scans the rules preview only when the flag is
// not a boolean, naming which in `source` where the check reports it.
#pragma once

#include "services/diagnostics/checks/rule_verification_facts.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

// "control-plane-direct-rule": the service API host routed "direct".
diagnostic_model::DiagnosticCheckResult check_control_plane_direct_rule(const RuleVerificationFacts& facts);

// Whether a final catch-all sends the rest to "selected-proxy".
bool proxy_fallback_present(const RuleVerificationFacts& facts);
// "proxy-fallback-rule".
diagnostic_model::DiagnosticCheckResult check_proxy_fallback_rule(const RuleVerificationFacts& facts);

// Whether the program-routing facts show program routing set up at all.
bool program_routing_gate_holds(const RuleVerificationFacts& facts);
// "program-routing-policy": structure ready, live state confirmed; annotated.
diagnostic_model::DiagnosticCheckResult check_program_routing_policy(const RuleVerificationFacts& facts);

// "smart-cn-direct-rules" and "smart-oversea-proxy-rules", mode "rule".
diagnostic_model::DiagnosticCheckResult check_smart_cn_direct_rules(const RuleVerificationFacts& facts);
diagnostic_model::DiagnosticCheckResult check_smart_oversea_proxy_rules(const RuleVerificationFacts& facts);

// "global-mode-rule-policy": always Pass, a statement beside the preview.
diagnostic_model::DiagnosticCheckResult check_global_mode_rule_policy(const RuleVerificationFacts& facts);

}  // namespace pyrrox::diagnostic_checks
