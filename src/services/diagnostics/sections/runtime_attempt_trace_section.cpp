#include "services/diagnostics/sections/runtime_attempt_trace_section.h"

#include <vector>

#include "services/diagnostics/checks/listener_health.h"
#include "services/diagnostics/sections/attempt_trace_checks.h"

namespace pyrrox::diagnostic_sections {

diagnostic_model::DiagnosticSection build_runtime_attempt_trace_section(const diagnostic_model::RunnerInput& input,
                                                                        const Clock& clock) {
    const auto start = clock.steady_now();
    std::vector<diagnostic_model::DiagnosticCheckResult> items;
    items.push_back(build_runtime_attempt_trace_check(input));
    items.push_back(build_runtime_health_rebuild_loop_check(input));
    items.push_back(diagnostic_checks::summarize_runtime_health_events(input));
    return diagnostic_model::DiagnosticSection::make(kRuntimeAttemptTraceSectionKey, kRuntimeAttemptTraceSectionTitle,
                                                     start, std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_sections
