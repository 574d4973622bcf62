// The TCP-only evidence section ("tcp-only-evidence", place 3): under which
// network profile, stream budget and data path the run took place, so a
// report traces back to the policy in force. The run's `settings` copy comes
// before the machine's current policy summary; the summary itself is the last
// check's details, which the report's text prints as its evidence block.
// Not annotated; nothing fails the section.
#pragma once

#include <functional>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_sections {

inline constexpr const char* kTcpOnlyEvidenceSectionKey = "tcp-only-evidence";
inline constexpr const char* kTcpOnlyEvidenceSectionTitle = "TCP-Only / M7 Evidence";

// Where the policy summary comes from; called exactly once, after the clock.
using PolicySummarySource = std::function<json::Value()>;

// Over `summarize_network_profile_policy`.
diagnostic_model::DiagnosticSection build_tcp_only_evidence_section(const diagnostic_model::RunnerInput& input,
                                                                    const Clock& clock = system_clock());

// The five checks "tcp-only-data-path", "network-profile-budget",
// "node-quality-sampling", "runtime-proxy-context" and
// "m7-tcp-only-evidence-bundle", in this order.
diagnostic_model::DiagnosticSection build_tcp_only_evidence_section(const diagnostic_model::RunnerInput& input,
                                                                    const PolicySummarySource& summarize,
                                                                    const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_sections
