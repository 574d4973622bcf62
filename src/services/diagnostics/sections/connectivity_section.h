// The connectivity section ("connectivity", place 20): which reachability
// targets answered through the local proxy (else those of the runtime's own
// probe result). A target that answered proves a path only when the runtime
// was connected and the session observation, where one was recorded, showed
// the session owning the proxy port. The DNS anomaly check is judged on the
// local proxy's targets only. Reads the run's evidence only; sends nothing.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kConnectivitySectionKey = "connectivity";
inline constexpr const char* kConnectivitySectionTitle = "Reachability Probes";

diagnostic_model::DiagnosticSection build_connectivity_section(const diagnostic_model::RunnerInput& input,
                                                               const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
