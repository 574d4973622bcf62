// The media performance section ("media-performance", place 22): whether the
// selected node can carry high-bitrate video and, if not, what most likely
// limits it ("tcp-media-capacity"), then the two checks of whether the
// diagnostics run kept the user's node and connection intent. Always three
// items; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/checks/media_performance_facts.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

inline constexpr const char* kMediaPerformanceSectionKey = "media-performance";
inline constexpr const char* kMediaPerformanceSectionTitle = "Media Performance Diagnostics";

// Over `summarize_network_profile_policy` of the current settings.
diagnostic_model::DiagnosticSection build_media_performance_section(const diagnostic_model::RunnerInput& input,
                                                                    const Clock& clock = system_clock());

// `policy_summary` asked only when the kernel configuration summary carries
// no stream budget.
diagnostic_model::DiagnosticSection build_media_performance_section(const diagnostic_model::RunnerInput& input,
                                                                    const PolicySummarySource& policy_summary,
                                                                    const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_checks
