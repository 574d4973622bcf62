// The DNS path section ("dns-path", place 12): the runtime DNS policy against
// the kernel's hints, the runtime's bootstrap observations, the kernel's
// remote DoH health and the direct against the proxy resolution path. Four
// checks, always, in this order. Pure; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kDnsPathSectionKey = "dns-path";
inline constexpr const char* kDnsPathSectionTitle = "DNS Path";

diagnostic_model::DiagnosticSection build_dns_path_section(const diagnostic_model::RunnerInput& input,
                                                           const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
