// The runtime takeover section ("runtime", "TUN / DNS / Takeover", place 6):
// from the after-connect runtime snapshot, whether a session is active and how
// the runtime took the network over. Seven checks, always, in this order:
// "runtime-state", "tun-baseline", "enforcement" (here, none annotated), then
// "dns-protection", "ip-strategy-egress-policy", "connection-timing" and
// "startup-stage-slowest" (runtime_takeover_checks.h). Pure; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kRuntimeTakeoverSectionKey = "runtime";
inline constexpr const char* kRuntimeTakeoverSectionTitle = "TUN / DNS / Takeover";

diagnostic_model::DiagnosticSection build_runtime_takeover_section(const diagnostic_model::RunnerInput& input,
                                                                   const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
