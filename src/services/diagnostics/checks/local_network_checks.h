// The last three items of the system network takeover section:
// "local-network-route-preservation" (the LAN ranges known before and after
// connecting must still leave through a physical interface; only the after
// route is judged, the final one is reported), "system-checkpoint-delta" (the
// three snapshot summaries side by side) and "system-snapshots" (the raw
// snapshots, not annotated).
#pragma once

#include <string>
#include <vector>

#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

// The ranges of the qualifying local network entries of the three snapshots
// and of both session baselines, one byte-ordered set (letter case and blanks
// keep ranges apart).
std::vector<std::string> collect_baseline_cidrs(const diagnostic_model::RunnerInput& input);

diagnostic_model::DiagnosticCheckResult check_local_network_route_preservation(const TakeoverInputs& shared);
diagnostic_model::DiagnosticCheckResult check_system_checkpoint_delta(const TakeoverInputs& shared);
diagnostic_model::DiagnosticCheckResult check_system_snapshots(const TakeoverInputs& shared);

}  // namespace pyrrox::diagnostic_checks
