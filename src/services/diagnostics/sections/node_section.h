// The node section ("node", place 5): which node the run selected and whether
// its server name resolves, told by presence flags and counts only: the
// node's link, server host and User-Agent never enter the section (its
// `name` is copied). Not annotated; nothing fails the section.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"
#include "services/diagnostics/sections/section_network.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kNodeSectionKey = "node";
inline constexpr const char* kNodeSectionTitle = "Current Node";

// `find_active_node` of `beforeRuntime`: none gives the one failing
// "selected-node"; a node gives "selected-node" (its summary) and
// "node-host-resolution" (no host: warn; else the lookup's counts).
diagnostic_model::DiagnosticSection build_node_section(const diagnostic_model::RunnerInput& input,
                                                       const SectionNetwork& network,
                                                       const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
