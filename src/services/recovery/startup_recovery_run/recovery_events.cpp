#include "services/recovery/startup_recovery_run/recovery_events.h"

#include "services/recovery/startup_recovery_run/recovery_entry.h"

namespace pyrrox::startup_recovery_run {

Result<void> emit_startup_recovery_event(ApplicationEventSink& sink, std::string_view event,
                                         const recovery_records::StartupRecoveryReport& report) {
    return sink.emit(event, report.serialize());
}

void run_startup_recovery_and_notify(kernel_process::KernelProcessState& kernel, ApplicationEventSink& sink,
                                     const StartupRecoveryServices& services) {
    // The ledger lies in the client's folders too: a link there is set aside first.
    if (services.set_aside_linked_client_folders) services.set_aside_linked_client_folders();
    // A GUI start allows one automatic retry again; without the ledger it simply is not armed.
    (void)services.rearm_auto_recovery();
    const auto report = enter_startup_recovery(kernel, std::nullopt, services);
    (void)emit_startup_recovery_event(sink, kRecoveryUpdatedEvent, report);
    (void)emit_startup_recovery_event(sink, report.allow_auto_recovery ? kBaselineReadyEvent : kBaselineLimitedEvent,
                                      report);
}

}  // namespace pyrrox::startup_recovery_run
