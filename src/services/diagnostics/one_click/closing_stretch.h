// The run's end after its recovery: the final snapshot on the collection
// budget left with the recovery left out, the residue "final", the security
// posture (at most 10 s, skipped when nothing is left), the timeline and the
// node selection invariant, the capture finished for the report, the runner
// input document and the report built from it, which is the run's answer.
// Nothing here fails towards the run, every collector having its fallback
// form and the report build its fallback report, but a report that has no
// file: the run then fails with "diagnostics_report_not_written:" and the
// cause, folder and system text (short_report.h), its "report" and "done"
// steps "failed".
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/connect_phase.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/run_state.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr std::string_view kReportFinishReason = "automatic-full-diagnostics-report";

// Runs once the checkpoint "after-recovery" has passed; the run's evidence
// moves into the document, the keys it stands under twice copied.
Result<diagnostic_model::DiagnosticReport> run_closing_stretch(DiagnosticRunState& run, OneClickHost& host,
                                                       const RunPhaseServices& phase);

}  // namespace pyrrox::one_click
