/*
 * Runs the DNS path checks over one set of facts and packs their results into a section. The facts
 * are read once, before the first check, and each check receives them as const, so no result
 * influences the next.
 */
#include "services/diagnostics/sections/dns_path_section.h"

#include <vector>

#include "services/diagnostics/sections/dns_path_checks.h"
#include "services/diagnostics/sections/dns_path_facts.h"

namespace pyrrox::diagnostic_sections {

diagnostic_model::DiagnosticSection build_dns_path_section(const diagnostic_model::RunnerInput& input,
                                                           const Clock& clock) {
    // Taken before the facts are read, so the time counted from it includes that work.
    const auto start = clock.steady_now();
    const DnsPathFacts facts = read_dns_path_facts(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(check_dns_policy_state(facts));
    items.push_back(check_dns_bootstrap_health(facts));
    items.push_back(check_dns_runtime_doh_health(facts));
    items.push_back(check_dns_resolution_matrix(facts));
    return diagnostic_model::DiagnosticSection::make(kDnsPathSectionKey, kDnsPathSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
