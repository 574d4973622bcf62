#include "services/recovery/startup_recovery_run/recovery_entry.h"

#include "foundation/timestamp.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/recovery/startup_recovery_run/recovery_run.h"

namespace pyrrox::startup_recovery_run {

recovery_records::StartupRecoveryReport coordinator_failure_report(const std::string& error, const std::string& now) {
    recovery_records::StartupRecoveryReport report;
    report.status = startup_recovery::StartupRecoveryStatus::Limited;
    report.allow_auto_recovery = false;
    // Nothing was brought back: service requests must not go out yet.
    report.network_requests_allowed = false;
    report.startup_recovery_required = true;
    report.baseline_verified = false;
    report.baseline_failure_reason = error;
    report.wfp_observation = kill_switch_cleanup::WfpObservation::ObservationLimited;
    report.residue_snapshot = nullptr;
    report.errors = {error};
    report.started_at = now;
    report.finished_at = now;
    return report;
}

recovery_records::StartupRecoveryReport enter_startup_recovery(kernel_process::KernelProcessState& kernel,
                                                               const std::optional<platform::Path>& installation_dir,
                                                               const StartupRecoveryServices& services) {
    // The coordinator's lock lies in the client's folders: a link there
    // would refuse every run the same way.
    if (services.set_aside_linked_client_folders) services.set_aside_linked_client_folders();
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(*services.clock, *services.sleeper);
    if (!coordinator) {
        auto report = coordinator_failure_report(coordinator.error(),
                                                 timestamp::format_rfc3339_utc(services.clock->wall_now()));
        services.write_report(report);
        return report;
    }
    return run_startup_recovery(kernel, installation_dir, services);
}

}  // namespace pyrrox::startup_recovery_run
