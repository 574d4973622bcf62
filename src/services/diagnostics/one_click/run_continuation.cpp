#include "services/diagnostics/one_click/run_continuation.h"

#include <string>

#include "services/diagnostics/one_click/full_run.h"

namespace pyrrox::one_click {

void give_back_and_wait_for_off(DiagnosticRunState& run, OneClickHost& host, const RunPhaseServices& phase) {
    auto revocation = give_back_temporary_intent(run, phase.revocation);
    if (!revocation || !revocation->restored_revision) return;
    (void)host.ensure_runtime_host_running();
    host.refresh_runtime_view();
    (void)wait_for_diagnostic_off(*revocation->restored_revision, phase.waits);
}

Result<diagnostic_model::DiagnosticReport> continue_full_diagnostics(DiagnosticRunState& run, OneClickHost& host,
                                                                     const RunPhaseServices& phase,
                                                                     const ShortReportFiles& files) {
    if (auto handoff = run_before_and_connect_phases(run, host, phase, files)) return std::move(*handoff);
    if (phase.after_connection) phase.after_connection(run);
    give_back_and_wait_for_off(run, host, phase);
    return fail(std::string(kRunNotAvailable));
}

}  // namespace pyrrox::one_click
