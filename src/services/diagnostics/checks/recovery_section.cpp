/*
 * Reads the recovery facts once and hands the same facts to three checks, whose results form one
 * section in the order they are pushed.
 */
#include "services/diagnostics/checks/recovery_section.h"

#include <vector>

#include "services/diagnostics/checks/recovery_checks.h"
#include "services/diagnostics/checks/recovery_facts.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticSection build_recovery_section(const diagnostic_model::RunnerInput& input,
                                                           const Clock& clock) {
    // Taken before the facts are read, so the section's start covers that reading as well as the
    // checks.
    const auto start = clock.steady_now();
    const RecoveryFacts facts = read_recovery_facts(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(check_recovery(facts));
    items.push_back(check_runtime_residue(facts));
    items.push_back(check_tun_alias_association(facts));
    return diagnostic_model::DiagnosticSection::make(kRecoverySectionKey, kRecoverySectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_checks
