// The run after its checkpoint "start": the before and connect phases, the
// runtime-after step, the probes, the after-connect collection, the
// restoration and the recovery, and the closing stretch, whose report is the
// run's answer.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_state.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// The handoff report of a checkpoint, or the run's report; never a text.
Result<diagnostic_model::DiagnosticReport> continue_full_diagnostics(DiagnosticRunState& run, OneClickHost& host,
                                                                     const RunPhaseServices& phase,
                                                                     const ShortReportFiles& files);

}  // namespace pyrrox::one_click
