#include "services/diagnostics/manual_control/exit_stop.h"

#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"

namespace pyrrox::diagnostic_manual_control {

bool stop_manual_session_threads_before_exit(std::chrono::milliseconds limit, const Clock& clock, Sleeper& sleeper) {
    const auto deadline = clock.steady_now() + limit;
    // One deadline for both: each is asked to stop even when the other was late.
    const bool capture_ended = stop_live_capture_before_exit(live_capture_registry(), deadline, clock, sleeper);
    const bool writer_ended = manual_diagnostics::store::stop_periodic_writer_before_exit(
        *manual_diagnostics::store::manual_diagnostics_periodic_writer_slot(), deadline, clock, sleeper);
    return capture_ended && writer_ended;
}

}  // namespace pyrrox::diagnostic_manual_control
