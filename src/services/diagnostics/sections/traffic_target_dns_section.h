// The traffic-target DNS section ("traffic-target-dns-diagnostics", place 15):
// what the kernel's captured logs show of the lookups and routes of ordinary
// traffic targets, the node's own domain and pinned address left out. Two
// annotated checks, "trafficTargetDns.resolve" and "trafficTargetDns.route":
// the status follows `captured` and the counts, the message the counts
// alone. Reads the run's evidence only; sends nothing.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kTrafficTargetDnsSectionKey = "traffic-target-dns-diagnostics";
inline constexpr const char* kTrafficTargetDnsSectionTitle = "Traffic Target DNS Diagnostics";

diagnostic_model::DiagnosticSection build_traffic_target_dns_section(const diagnostic_model::RunnerInput& input,
                                                                     const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
