// The network topology section ("network-topology", place 11): the machine's
// network as the after-connect native snapshot shows it. Four checks, always,
// in this order: active adapters, system DNS servers, default route
// competition, proxy environment. Pure; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kNetworkTopologySectionKey = "network-topology";
inline constexpr const char* kNetworkTopologySectionTitle = "Network Topology";

diagnostic_model::DiagnosticSection build_network_topology_section(const diagnostic_model::RunnerInput& input,
                                                                   const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
