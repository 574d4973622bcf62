// The run from its budget to the end of its connect phase: the budget and
// eligibility, the before phase and its residue, the budget boundary, and the
// connect decision (a temporary connection from an explicit Off, the session
// kept when one was active, else the runtime left unchanged), each step with
// its progress, its observation and its checkpoint.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/proxy_node.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/closing_services.h"
#include "services/diagnostics/one_click/diagnostic_baseline.h"
#include "services/diagnostics/one_click/intent_revocation.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/phase_collectors.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/probe_step.h"
#include "services/diagnostics/one_click/run_state.h"
#include "services/diagnostics/one_click/state_waits.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

// What the phases after the start reach; the real ones by default, doubles in tests.
struct RunPhaseServices {
    PhaseCollectors collectors;
    // The residue snapshot of a phase: its label, the resource folder, the phase's system value.
    std::function<json::Value(const std::string& label, const std::optional<platform::Path>& resource_folder,
                              const json::Value& system)>
        system_snapshot;
    // The temporary connection staged: its new intent revision, or the text.
    std::function<Result<std::uint64_t>(const DiagnosticBaseline&, const std::optional<runtime_state::ProxyNode>&)>
        stage;
    RevocationSources revocation;
    // Both waits and the state reads after staging and at the restoration;
    // the handoff test is the checkpoints' own.
    StateWaitSources waits;
    // The kernel configuration summary of the runtime-after step.
    std::function<json::Value()> kernel_config;
    RunProbes probes;
    ClosingServices closing;
    // Called after the connect phase's checkpoint; tests raise there.
    std::function<void(DiagnosticRunState&)> after_connection;
};
RunPhaseServices standard_run_phase_services(OneClickHost& host);

// The owned intent given back when the run holds one it has not restored:
// the restored flag follows the outcome; nothing when there is none.
std::optional<IntentRevocation> give_back_temporary_intent(DiagnosticRunState& run,
                                                           const RevocationSources& revocation);

// Steps from the budget to the checkpoint "connection"; the handoff report
// when a checkpoint hands off, else nothing and the run goes on. A staging or
// a wait that fails is recorded, never the run's end.
std::optional<diagnostic_model::DiagnosticReport> run_before_and_connect_phases(DiagnosticRunState& run,
                                                                                OneClickHost& host,
                                                                                const RunPhaseServices& phase,
                                                                                const ShortReportFiles& files);

}  // namespace pyrrox::one_click
