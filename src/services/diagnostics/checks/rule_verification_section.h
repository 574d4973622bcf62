// The rule verification section ("rule-verification", place 19): whether the
// kernel configuration generated for the connection routes the service API
// host direct, ends with a catch-all to the selected proxy, and carries what
// the connection needs: program routing under TUN, the CN direct and overseas
// proxy rules in smart mode, or the global-mode policy. Three or four checks;
// pure, never fails, never skipped.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

inline constexpr const char* kRuleVerificationSectionKey = "rule-verification";
inline constexpr const char* kRuleVerificationSectionTitle = "Rule Verification";

diagnostic_model::DiagnosticSection build_rule_verification_section(const diagnostic_model::RunnerInput& input,
                                                                    const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_checks
