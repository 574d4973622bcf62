// The network phase of local start-up, the body of "startup-offline-recovery":
// an elevated cache-clear recovery child of an earlier process is waited for
// (at most 120 s), a runtime intent left running by an earlier process is
// reset so that the client never reconnects by itself (the cold-start reset),
// startup recovery runs and tells the front end, and the phase ends exactly
// once with whether network requests are allowed, recorded as the startup
// events "network"/"started" and then "ready", "baseline_limited" or the
// failure code. A failed wait ends the phase there: neither the reset nor
// recovery runs in this thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr std::string_view kColdStartResetReason = "cold-start reset; explicit user connection required";
inline constexpr std::string_view kColdIntentResetFailed = "cache_clear_cold_intent_reset_failed";

// The cold-start reset under the recovery coordinator lock, the process-wide
// runtime-state mutex and .runtime-state.lock, in that order. A cold state (not
// desired, nothing running, revisions equal, no connection data) is left
// unwritten: false. Otherwise the intent moves to revision + 1, not desired, the
// kill switch off, and the snapshot becomes the default one applied at that
// revision with the reset's reason: true. Failures: the lock's, the load's,
// the revision overflow's or a write's text.
Result<bool> reset_cold_start_runtime_intent(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

struct NetworkPhaseServices {
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    // This program's executable, whose recovery children are waited for; none:
    // the running one.
    std::function<Result<std::string>()> own_executable;
    std::function<Result<bool>()> cold_start_reset;
    std::function<void()> run_recovery;  // startup recovery, the front end told
    std::function<recovery_records::StartupRecoveryReport()> load_report;

    // The real ones: recovery on `kernel`, its events to `sink`.
    static NetworkPhaseServices real(kernel_process::KernelProcessState& kernel,
                                     startup_recovery_run::ApplicationEventSink& sink);
};

// Ends the phase of start-up run `run` (finish_startup_network_phase_of_run)
// exactly once and records its events.
void run_startup_network_phase(std::uint64_t run, const NetworkPhaseServices& services);

}  // namespace pyrrox::cache_clear_startup
