// The node-connect DNS section ("node-connect-dns-diagnostics", place 14):
// how the client reached its own proxy node. Five checks, always, in this
// order: the state, the cleanup order, route protection, the kernel's
// selected outbound, the refresh policy. Pure; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kNodeConnectDnsSectionKey = "node-connect-dns-diagnostics";
inline constexpr const char* kNodeConnectDnsSectionTitle = "Node Connect DNS Diagnostics";

diagnostic_model::DiagnosticSection build_node_connect_dns_section(const diagnostic_model::RunnerInput& input,
                                                                   const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
