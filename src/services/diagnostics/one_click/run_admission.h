// Whether a one-click diagnostics run may start, and the running mark it
// holds in the operation gate from admission to its last act.
#pragma once

#include <functional>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr std::string_view kClientRestartInProgress = "Client restart is in progress";
inline constexpr std::string_view kDiagnosticsAlreadyRunning = "diagnostics already running";
inline constexpr std::string_view kManualDiagnosticsActive =
    "manual diagnostics are active; stop manual diagnostics before running one-click diagnostics";
inline constexpr std::string_view kRuntimeMutationInProgress = "runtime mutation in progress; retry diagnostics";

// The two checks before the gate: the start-up network gate, and whether a
// manual diagnostics session records (or the failure to tell).
struct AdmissionChecks {
    std::function<Result<void>()> startup_network_gate;
    std::function<Result<bool>()> manual_session_recording;
};

// The run's hold on the gate's running mark: cleared when this value ends,
// whichever way the run leaves. Moving it moves the hold.
class DiagnosticRunMark {
public:
    DiagnosticRunMark(DiagnosticRunMark&& other) noexcept : held_(other.held_) { other.held_ = false; }
    DiagnosticRunMark& operator=(DiagnosticRunMark&&) = delete;
    DiagnosticRunMark(const DiagnosticRunMark&) = delete;
    DiagnosticRunMark& operator=(const DiagnosticRunMark&) = delete;
    ~DiagnosticRunMark();

private:
    friend Result<DiagnosticRunMark> admit_diagnostic_run(const AdmissionChecks& checks);
    DiagnosticRunMark() = default;
    bool held_ = true;
};

// In order: the start-up gate's text, the manual session's failure text or
// the manual text, then under the gate's mutex the restart, an earlier run,
// a manual session, a proxy-only self test, runtime mutations. Admitted: the
// handoff request cleared and the running mark set. A refusal changes nothing.
Result<DiagnosticRunMark> admit_diagnostic_run(const AdmissionChecks& checks);

}  // namespace pyrrox::one_click
