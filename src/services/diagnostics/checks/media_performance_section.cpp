/*
 * Builds one report section by reading the shared facts once and passing them to the capacity
 * check, while the two restoration checks work from the raw input.
 */
#include "services/diagnostics/checks/media_performance_section.h"

#include <utility>
#include <vector>

#include "services/diagnostics/checks/media_capacity_check.h"
#include "services/diagnostics/checks/restoration_checks.h"
#include "services/recording/normalizers/network_profile_summary.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticSection build_media_performance_section(const diagnostic_model::RunnerInput& input,
                                                                    const Clock& clock) {
    // The three arguments select the overload below, with the function converted to a
    // PolicySummarySource, so this does not call itself.
    return build_media_performance_section(input, diagnostic_normalizers::summarize_network_profile_policy, clock);
}

diagnostic_model::DiagnosticSection build_media_performance_section(const diagnostic_model::RunnerInput& input,
                                                                    const PolicySummarySource& policy_summary,
                                                                    const Clock& clock) {
    // Taken before the facts are read, so the section's time span includes the log scans as well
    // as the checks.
    const auto start = clock.steady_now();
    const MediaPerformanceFacts facts = read_media_performance_facts(input, policy_summary);
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    // The push order is the order of the items handed to the section.
    items.push_back(check_tcp_media_capacity(facts, input));
    items.push_back(check_node_selection_invariant(input));
    items.push_back(check_runtime_restoration(input));
    return diagnostic_model::DiagnosticSection::make(kMediaPerformanceSectionKey, kMediaPerformanceSectionTitle, start,
                                                     std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_checks
