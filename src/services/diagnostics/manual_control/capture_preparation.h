// The live routing capture of the manual session: the process-wide registry
// of the current capture, its preparation for a report (the kernel diagnostic
// log capture checked as this process's manual one, bound to the report under
// a new capture id, and the capture's thread started), and the observation
// summary of the capture bound to a report.
//
// Lock order: the registry, then (each alone) the held capture's completion
// and worker locks; then the kernel diagnostic log state's slot and lock file,
// released before the salt is made and the thread started.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/poisonable_mutex.h"
#include "foundation/uuid_v4.h"
#include "services/kernel/live_capture/capture_state.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_manual_control {

inline constexpr ErrorCode kCaptureLockFailed{"capture_lock_failed"};
inline constexpr ErrorCode kPreviousWorkerStopping{"capture_previous_worker_stopping"};
inline constexpr ErrorCode kCaptureNotPrepared{"capture_not_prepared"};
inline constexpr ErrorCode kCaptureOwnerChanged{"capture_owner_changed"};
inline constexpr ErrorCode kCaptureReportChanged{"capture_report_changed"};
inline constexpr ErrorCode kWorkerStartFailed{"capture_worker_start_failed"};
inline constexpr ErrorCode kProcessExiting{"capture_process_exiting"};

// The current live capture, kept after it ended until the next successful
// preparation replaces it.
struct CaptureRegistry {
    PoisonableMutex mutex;
    std::shared_ptr<kernel_live_capture::LiveCapture> current;  // under `mutex`
    bool closed = false;  // under `mutex`: the process is on its way out
};
// The process's, never destroyed (the capture's thread may outlive the exit).
CaptureRegistry& live_capture_registry();

// What the preparation asks of the machine; tests pass doubles.
struct PreparationServices {
    Clock& clock;
    Sleeper& sleeper;
    uuid::RandomSource random;  // the OS random source: capture ids and the salt's secret part
    // Starts the capture's thread "pyrrox-manual-core-observer" and keeps its
    // handle in the capture; a failure is the thread not started.
    std::function<Result<void>(const std::shared_ptr<kernel_live_capture::LiveCapture>&)> start_worker;
};
PreparationServices standard_preparation_services(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Refused with "capture_process_exiting" once the registry is closed. Ok
// without a change while the registry's capture runs for `report_id`, no
// stop was asked and the state read does not show it unbound (a state that
// cannot be read keeps it). A running capture the state no longer binds (the
// kernel capture started anew under it) is stopped and its thread joined.
// Otherwise, once the previous capture has finished (its thread joined): the state must be this process's running manual capture
// and bound to no other report; it is written with the report and a new
// capture id (32 lower-case hexadecimal digits), a new capture is made with
// its salt (SHA-256 of a fixed label, the report id, the preparation time and
// 32 secret random bytes) and the preparation time, its thread started, and
// it becomes the registry's. The texts: the codes above, and the state
// protocol's folder, lock, read and write failures as they are. The state
// changes only with its write, the registry only at the end.
Result<void> prepare_manual_routing_capture(std::string_view report_id, CaptureRegistry& registry,
                                            const PreparationServices& services);
Result<void> prepare_manual_routing_capture(std::string_view report_id);

// Asks the registry's capture to stop, wakes it and joins its thread; the
// capture stays the registry's. False without a capture, or when the
// registry's lock is broken.
bool stop_live_capture(CaptureRegistry& registry);
bool stop_live_capture();

// On the way out of the process: the registry closed, so no capture is
// prepared after it, and its capture's stop asked and its thread waited for
// until `deadline` (looked at every millisecond), then joined. True once no
// capture thread runs; a thread still running at the deadline stays the
// capture's, which the registry never lets go. The kernel diagnostic log
// capture and its binding to the report are left as they are, for the next
// process to take over.
bool stop_live_capture_before_exit(CaptureRegistry& registry, std::chrono::steady_clock::time_point deadline,
                                   const Clock& clock, Sleeper& sleeper);

// The summary of the registry's capture when it is bound to `report_id`,
// else {"prepared": false, "captured": false, "status": "limited",
// "limitedReason": "capture_not_started", "historyReplayed": false}.
json::Value manual_routing_observation_for_report(std::string_view report_id, CaptureRegistry& registry);
json::Value manual_routing_observation_for_report(std::string_view report_id);

}  // namespace pyrrox::diagnostic_manual_control
