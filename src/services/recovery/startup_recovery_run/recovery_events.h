// How the GUI starts startup recovery and tells its front end the outcome:
// the automatic retry armed again, the run, then "startup-recovery-updated"
// and "baseline-recovery-ready" (a clean run) or "baseline-recovery-limited",
// each carrying the whole report in its user-interface form.
#pragma once

#include <string_view>

#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/recovery/startup_recovery_run/recovery_services.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_recovery_run {

inline constexpr std::string_view kRecoveryUpdatedEvent = "startup-recovery-updated";
inline constexpr std::string_view kBaselineReadyEvent = "baseline-recovery-ready";
inline constexpr std::string_view kBaselineLimitedEvent = "baseline-recovery-limited";

// Where application-wide events go: the desktop shell sends one to every
// window of the application. The payload is a JSON text.
class ApplicationEventSink {
public:
    virtual ~ApplicationEventSink() = default;
    virtual Result<void> emit(std::string_view event, std::string_view payload) = 0;
};

// The report in its user-interface form as one event; the sink's error comes back.
Result<void> emit_startup_recovery_event(ApplicationEventSink& sink, std::string_view event,
                                         const recovery_records::StartupRecoveryReport& report);

// Reports nothing to its caller: a failed re-arm is skipped silently and emit
// errors are dropped; the outcome lives in the events and the report slot.
void run_startup_recovery_and_notify(kernel_process::KernelProcessState& kernel, ApplicationEventSink& sink,
                                     const StartupRecoveryServices& services = StartupRecoveryServices::real());

}  // namespace pyrrox::startup_recovery_run
