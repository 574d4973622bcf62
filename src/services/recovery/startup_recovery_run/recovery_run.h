// One startup recovery run: brings the machine back from whatever an earlier
// process left (kernel, routes, TUN configuration, filter policy, system proxy,
// the persisted kill switch), observes what remains, settles clean-up warnings
// by a final read-back where one can, classifies the outcome, marks it in the
// ledger and publishes the report. It never fails as a whole: every problem is
// one labelled text in the report's errors, in the order it arose.
#pragma once

#include <optional>

#include "platform/files.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/recovery/startup_recovery_run/recovery_services.h"

namespace pyrrox::startup_recovery_run {

inline constexpr const char* kIntentStartLabel = "recovery-intent-start";
inline constexpr const char* kRouteBaselineLabel = "route-baseline";
inline constexpr const char* kDnsBaselineLabel = "dns-baseline";
inline constexpr const char* kWfpClearLabel = "wfp-clear";
inline constexpr const char* kWfpReadbackLabel = "wfp-readback";
inline constexpr const char* kSystemProxyClearLabel = "system-proxy-clear";
inline constexpr const char* kSystemProxyReadbackLabel = "system-proxy-readback";
inline constexpr const char* kIntentFinalLabel = "recovery-intent-final";
inline constexpr const char* kStartupCleanupLabel = "startup-cleanup";
inline constexpr const char* kConcreteFactsIncomplete = "final-readback: concrete terminal facts incomplete";

// The caller holds the recovery coordinator (enter_startup_recovery). The
// kernel state and the installation folder (none from the GUI) go unchanged
// to the clean-up, the health check and the read-back.
recovery_records::StartupRecoveryReport run_startup_recovery(
    kernel_process::KernelProcessState& kernel, const std::optional<platform::Path>& installation_dir,
    const StartupRecoveryServices& services = StartupRecoveryServices::real());

}  // namespace pyrrox::startup_recovery_run
