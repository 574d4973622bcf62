// The system network takeover section ("system"): whether connecting really
// took over the machine's network, from the three native snapshots, the
// after-connect runtime, the takeover wait and the kernel configuration
// summary. Always its ten checks in report order; pure, never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

inline constexpr const char* kSystemSectionKey = "system";
inline constexpr const char* kSystemSectionTitle = "System Network Takeover";

diagnostic_model::DiagnosticSection build_system_network_takeover_section(const diagnostic_model::RunnerInput& input,
                                                                          const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_checks
