// The recovery section ("recovery", place 25, the report's last): whether the
// diagnostics left the machine as they found it. Always its three checks,
// "recovery", "runtime-residue", "tun-alias-association"; pure, never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

inline constexpr const char* kRecoverySectionKey = "recovery";
inline constexpr const char* kRecoverySectionTitle = "Recovery";

diagnostic_model::DiagnosticSection build_recovery_section(const diagnostic_model::RunnerInput& input,
                                                           const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_checks
