// The API section ("api", place 4): can this machine resolve the service's
// control-plane names and reach the service endpoint directly, every proxy
// off. One lookup check per host, the reachability check, and two checks that
// only report what the input carries (the native session trace, the cache
// maintenance state). None is annotated; nothing fails the section.
#pragma once

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/sections/section_network.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kApiSectionKey = "api";
inline constexpr const char* kApiSectionTitle = "API Diagnostics";

// The text elements of `settings.controlPlaneDirectDomains` (other elements
// skipped), else the endpoint's host; sorted by bytes, repeats removed; used
// as written.
std::vector<std::string> api_lookup_hosts(const json::Value& settings, const ServiceEndpoint& endpoint);

diagnostic_model::DiagnosticSection build_api_section(const diagnostic_model::RunnerInput& input,
                                                      const SectionNetwork& network,
                                                      const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
