// The network the runner's API and node sections work with in production:
// the system resolver, the service endpoint in force and the 10 s limit.
#pragma once

#include "services/diagnostics/sections/section_network.h"

namespace pyrrox::diagnostic_runner {

// Reads `service_endpoint()`, which fixes the endpoint for the process.
diagnostic_sections::SectionNetwork production_section_network();

}  // namespace pyrrox::diagnostic_runner
