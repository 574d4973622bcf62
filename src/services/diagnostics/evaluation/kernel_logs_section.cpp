/*
 * Builds the section by reading the facts once and passing them to each check in report order; the
 * first check's status tells the later ones how far an absence of findings can be relied on.
 */
#include "services/diagnostics/evaluation/kernel_logs_section.h"

#include <vector>

#include "services/diagnostics/evaluation/kernel_logs_facts.h"

namespace pyrrox::diagnostic_evaluation {

diagnostic_model::DiagnosticSection build_kernel_logs_section(const diagnostic_model::RunnerInput& input,
                                                              const Clock& clock) {
    // Read before the facts, so the section's time includes gathering them.
    const auto start = clock.steady_now();
    const KernelLogsFacts facts = read_kernel_logs_facts(input);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.reserve(5);
    items.push_back(build_kernel_log_tail_check(facts, input.sing_box_diagnostic_logs));
    // Must directly follow the tail check, as it reads the last item. Only a pass counts as
    // complete coverage; a limited tail gives false.
    const bool coverage_complete = items.back().status == diagnostic_model::DiagnosticStatus::Pass;
    for (auto& check : build_socket_pressure_checks(facts.pressure.udp, facts.pressure.tcp, facts.pressure.unknown,
                                                    facts.error_tail, coverage_complete))
        items.push_back(std::move(check));
    items.push_back(build_kernel_log_patterns_check(facts, coverage_complete));
    return diagnostic_model::DiagnosticSection::make(kKernelLogsSectionKey, kKernelLogsSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_evaluation
