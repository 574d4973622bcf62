// The traffic counters section ("traffic", place 21): whether the probe
// traffic of the diagnostics showed in the runtime's traffic counters, and
// when a sample cannot tell (served from the cache, or marked failed). One
// check "traffic-snapshot" over the before and after samples (the probe
// samples, else the legacy ones), annotated "singBoxStats".
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kTrafficSectionKey = "traffic";
inline constexpr const char* kTrafficSectionTitle = "Traffic Counters";

diagnostic_model::DiagnosticSection build_traffic_section(const diagnostic_model::RunnerInput& input,
                                                          const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
