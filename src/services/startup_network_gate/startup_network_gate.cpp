/*
 * Decides whether network requests may start: local start-up is checked first, then the current
 * recovery report, and recovery is run only when that report does not already let requests out.
 * The three steps come in as callables, so the decision itself can be exercised with substitutes.
 * The caller gets either a report that allows requests or a failure whose text says what held them
 * back.
 */
#include "services/startup_network_gate/startup_network_gate.h"

#include "services/local_startup/local_startup_status.h"
#include "services/startup_recovery_run/recovery_entry.h"
#include "services/startup_recovery_run/report_loader.h"
#include "vocabulary/text.h"

namespace pyrrox::startup_network_gate {

using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryStatus;

StartupNetworkGateServices StartupNetworkGateServices::real() {
    StartupNetworkGateServices services;
    services.check_local_startup_ready = [] { return local_startup::check_local_startup_ready(); };
    services.load_report = [] { return startup_recovery_run::load_startup_recovery_report(); };
    services.run_recovery = [](kernel_process::KernelProcessState& kernel) {
        return startup_recovery_run::enter_startup_recovery(kernel, std::nullopt);
    };
    return services;
}

Result<StartupRecoveryReport> require_startup_network_gate(kernel_process::KernelProcessState& kernel,
                                                           const StartupNetworkGateServices& services) {
    if (auto ready = services.check_local_startup_ready(); !ready) return ready.failure();
    auto report = services.load_report();
    // Both parts are needed: a NotStarted report is not accepted even if its allow flag is set.
    if (report.status != StartupRecoveryStatus::NotStarted && report.network_requests_allowed) return report;

    // No terminal status yet, or one that denies the network: a run of our own
    // (it waits for one already running first).
    report = services.run_recovery(kernel);
    // Tested before the allow flag, so a run that comes back NotStarted is refused whatever its
    // flag says.
    if (report.status == StartupRecoveryStatus::NotStarted) return fail(std::string(kRecoveryNotTerminal));
    if (report.network_requests_allowed) return report;

    std::string text = "startup recovery network gate denied status=";
    text += startup_recovery::status_message_name(report.status);
    text += " reason=";
    text += report.baseline_failure_reason ? "Some(" + text::debug_quoted(*report.baseline_failure_reason) + ")"
                                           : std::string("None");
    text += " errors=";
    text += text::debug_quoted_list(report.errors);
    return fail(std::move(text));
}

}  // namespace pyrrox::startup_network_gate
