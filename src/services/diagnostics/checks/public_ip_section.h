// The public IP section ("public-ip", place 24): whether traffic really leaves
// through the proxy, from the public IP probes before and after connecting.
// Three checks, and "system-route-dns-path" fourth only under global TUN;
// pure, never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

inline constexpr const char* kPublicIpSectionKey = "public-ip";
inline constexpr const char* kPublicIpSectionTitle = "Public IP Verification";

diagnostic_model::DiagnosticSection build_public_ip_section(const diagnostic_model::RunnerInput& input,
                                                            const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_checks
