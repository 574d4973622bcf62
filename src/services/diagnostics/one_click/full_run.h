// The one-click diagnostics run behind `run_full_diagnostics`: admission, the
// start and its baseline, the current node and the target check (the
// preflight report as the answer when it fails), the live capture, the
// observation "start" and its checkpoint; then the run's continuation
// (`continue_full_diagnostics`: every later phase and the report).
#pragma once

#include <functional>
#include <string_view>

#include "foundation/json/value.h"
#include "runtime_state/persisted_state.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/preflight_report.h"
#include "services/diagnostics/one_click/run_admission.h"
#include "services/diagnostics/one_click/run_guard.h"
#include "services/diagnostics/one_click/run_options.h"
#include "services/diagnostics/one_click/run_state.h"
#include "services/diagnostics/one_click/target_check.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr std::string_view kCaptureOwner = "automatic-full-diagnostics";
inline constexpr std::string_view kRunNotAvailable = "one-click diagnostics run is not available in this build";
// What the run's record says of a run that unwound without an answer.
inline constexpr std::string_view kRunEndedWithoutAnswer = "the diagnostics run ended without an answer";

using RunContinuation = std::function<Result<diagnostic_model::DiagnosticReport>(DiagnosticRunState&)>;

// What the run reaches beyond its host; the real ones by default, doubles in tests.
struct OneClickServices {
    AdmissionChecks admission;
    std::function<Result<runtime_state::PersistedRuntimeState>()> load_runtime_state;
    ActiveContextLoader active_context;
    std::function<Result<json::Value>(std::string_view owner)> start_capture;
    CaptureFinish finish_capture;
    ShortReportFiles files;
    // The run after its checkpoint "start": the standard one continues it;
    // empty: the not-available end at once.
    RunContinuation after_start;
};
OneClickServices standard_one_click_services(OneClickHost& host);

// The report (preflight, handoff, or the run's own), or the text that ended
// the run: a refusal, the state's load, the shared state's lock, a capture
// another live process owns.
Result<diagnostic_model::DiagnosticReport> execute_full_diagnostics(DiagnosticRunOptions options, OneClickHost& host,
                                                                    const OneClickServices& services);
Result<diagnostic_model::DiagnosticReport> execute_full_diagnostics(DiagnosticRunOptions options, OneClickHost& host);

}  // namespace pyrrox::one_click
