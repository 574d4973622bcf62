// The only way into a startup recovery run: under the recovery coordinator,
// which it holds for the whole run. When the coordinator cannot be taken, a
// stored "limited" report that lets no service request out stands in for the
// run, with the coordinator's error as its only error and its reason.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/recovery/startup_recovery_run/recovery_services.h"

namespace pyrrox::startup_recovery_run {

// The report of a run that never started; `now` is its start and its end.
recovery_records::StartupRecoveryReport coordinator_failure_report(const std::string& error, const std::string& now);

// Never fails. The coordinator waits on the table's clock and sleeper; the
// ledger is not touched when it cannot be taken.
recovery_records::StartupRecoveryReport enter_startup_recovery(
    kernel_process::KernelProcessState& kernel, const std::optional<platform::Path>& installation_dir,
    const StartupRecoveryServices& services = StartupRecoveryServices::real());

}  // namespace pyrrox::startup_recovery_run
