// The run's collection through the connection once the probes are done: the
// steps "public-ip-after" and "traffic" announced (warned when the budget is
// spent), the after-connect phase on the budget left, the takeover wait's
// record (or why none ran), one traffic reading, the system snapshot after
// and its residue, the recovery's start, and the observation and checkpoint
// "before-recovery". Nothing here is left out for a spent budget beyond what
// the phase decides itself.
#pragma once

#include <optional>

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_state.h"

namespace pyrrox::one_click {

// The takeover wait's last snapshot when it is an object, else the phase's
// own system snapshot.
json::Value system_snapshot_after(const json::Value& takeover_wait, const json::Value& phase_system);

// The handoff report when the checkpoint hands off, else nothing.
std::optional<diagnostic_model::DiagnosticReport> run_after_connect_collection(DiagnosticRunState& run,
                                                                               OneClickHost& host,
                                                                               const RunPhaseServices& phase,
                                                                               const ShortReportFiles& files);

}  // namespace pyrrox::one_click
