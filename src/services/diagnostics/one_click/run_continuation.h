// The run after its checkpoint "start", as far as it is built: the before and
// connect phases, then its end until the collection phases exist: the
// temporary intent given back, the runtime waited for until it is off, and
// the not-available text. The capture is finished by the guard as the run
// state ends.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_state.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// The handoff report of a checkpoint, or the not-available text.
Result<diagnostic_model::DiagnosticReport> continue_full_diagnostics(DiagnosticRunState& run, OneClickHost& host,
                                                                     const RunPhaseServices& phase,
                                                                     const ShortReportFiles& files);

// With an owned intent not yet restored: its revocation, and after a restore
// the host made sure of, the view refreshed and the wait for Off at the
// restored revision. Whatever it finds, the run goes on to its end.
void give_back_and_wait_for_off(DiagnosticRunState& run, OneClickHost& host, const RunPhaseServices& phase);

}  // namespace pyrrox::one_click
