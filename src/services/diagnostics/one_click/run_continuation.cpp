/*
 * Drives one admitted run through its phases in a fixed order, with later phases reading what
 * earlier ones stored in the shared run state. A phase that returns a handoff ends the run at once
 * with that report; otherwise the closing stretch gives the answer.
 */
#include "services/diagnostics/one_click/run_continuation.h"

#include <string>
#include <utility>

#include "services/diagnostics/one_click/after_connect_collection.h"
#include "services/diagnostics/one_click/closing_stretch.h"
#include "services/diagnostics/one_click/handoff.h"
#include "services/diagnostics/one_click/probe_step.h"
#include "services/diagnostics/one_click/restoration_recovery.h"
#include "services/diagnostics/one_click/runtime_after_step.h"

namespace pyrrox::one_click {

namespace {

ProbeStepInputs probe_inputs(const DiagnosticRunState& run) {
    return ProbeStepInputs{run.baseline.active_node_id,
                           run.started,
                           run.budget,
                           run.connected_after,
                           run.options.media_ab_test,
                           run.after_runtime,
                           run.kernel_config};
}

}  // namespace

Result<diagnostic_model::DiagnosticReport> continue_full_diagnostics(DiagnosticRunState& run, OneClickHost& host,
                                                                     const RunPhaseServices& phase,
                                                                     const ShortReportFiles& files) {
    if (auto handoff = run_before_and_connect_phases(run, host, phase, files)) return std::move(*handoff);
    if (phase.after_connection) phase.after_connection(run);

    // Has to come before the probes: it fills `after_runtime`, `kernel_config` and
    // `connected_after`, which `probe_inputs` reads from the run.
    run_runtime_after_step(run, host, phase);
    // The mark refers to the run's own budget flag and stage, so a deadline found while probing is
    // recorded in the run state. The callback binds the run, host and files, so the probe step
    // only has to name a stage to pass a checkpoint.
    ProbeStepOutcome probed = run_probe_step(
        probe_inputs(run), TimedOutMark{run.budget_exhausted, run.timed_out_stage}, run.observations, host,
        phase.probes, [&](std::string_view stage) { return pass_handoff_checkpoint(run, host, files, stage); });
    // Stored before the handoff test, so the run state holds the probe results on both ways out.
    run.throughput = std::move(probed.throughput);
    run.media = std::move(probed.media);
    if (probed.handoff) return std::move(*probed.handoff);

    if (auto handoff = run_after_connect_collection(run, host, phase, files)) return std::move(*handoff);
    if (auto handoff = run_restoration_and_recovery(run, host, phase, files)) return std::move(*handoff);
    return run_closing_stretch(run, host, phase);
}

}  // namespace pyrrox::one_click
