// Two small sections over the run's evidence, built one after the other:
// "process-launch-audit" (place 8: whether any helper program was launched
// without hidden-window protection, from the in-memory launch audit) and
// "rules" (place 9: the routing mode and the compiled rule count of the
// after-connect runtime). Every absent or mistyped value reads as a count of
// 0, the mode "unknown" or null details; nothing fails either section.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kProcessLaunchAuditSectionKey = "process-launch-audit";
inline constexpr const char* kProcessLaunchAuditSectionTitle = "External Process Launch Audit";
inline constexpr const char* kRulesSectionKey = "rules";
inline constexpr const char* kRulesSectionTitle = "Routing Rules";

// One check "external-process-window-audit" over `processLaunchAudit`:
// annotated "observability", its confidence by the rule that chose it,
// "processHelperAudit"; the audit snapshot copied whole into the details.
diagnostic_model::DiagnosticSection build_process_launch_audit_section(const diagnostic_model::RunnerInput& input,
                                                                       const Clock& clock = system_clock());

// "routing-mode" (pass on the exact "global" or "rule") and "compiled-rules"
// (warn at 0, the whole `routingRuleState` as details); neither annotated.
diagnostic_model::DiagnosticSection build_rules_section(const diagnostic_model::RunnerInput& input,
                                                        const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
