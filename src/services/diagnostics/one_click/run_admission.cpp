/*
 * Grants or refuses the single running slot of one-click diagnostics. The two injected checks run
 * first, before the gate is locked; the flags are then tested and the slot taken under one lock,
 * so two presses at once cannot both be admitted.
 */
#include "services/diagnostics/one_click/run_admission.h"

#include <string>

#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::one_click {

DiagnosticRunMark::~DiagnosticRunMark() {
    if (!held_) return;
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = false;
}

Result<DiagnosticRunMark> admit_diagnostic_run(const AdmissionChecks& checks) {
    if (auto gate = checks.startup_network_gate(); !gate) return gate.failure();
    auto recording = checks.manual_session_recording();
    if (!recording) return recording.failure();
    if (*recording) return fail(std::string(kManualDiagnosticsActive));

    auto gate = operation_gate::lock_diagnostics_operation_gate();
    if (gate->cache_clear_restart_pending) return fail(std::string(kClientRestartInProgress));
    if (gate->diagnostics_run_active) return fail(std::string(kDiagnosticsAlreadyRunning));
    if (gate->manual_diagnostics_running) return fail(std::string(kManualDiagnosticsActive));
    if (gate->self_test_running) return fail(std::string(operation_gate::kSelfTestRunning));
    if (gate->active_operations != 0) return fail(std::string(kRuntimeMutationInProgress));
    gate->diagnostics_cancel_requested = false;
    gate->diagnostics_run_active = true;
    // The temporary mark is moved into the Result and ends while `gate` is still locked. Its
    // cleared `held_` keeps its destructor from locking the gate again and dropping the new run's
    // flag.
    return DiagnosticRunMark{};
}

}  // namespace pyrrox::one_click
