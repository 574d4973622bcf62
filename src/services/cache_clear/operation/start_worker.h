// The start of a cache-clear operation: under the start lock, the current
// operation's progress when it still runs or may not be retried; otherwise a
// new operation in the slot and its two threads, "cache-clear-observer" (the
// stage deadlines) and "cache-clear-worker" (`begin_cache_clear`), both
// detached, with the operation gate claimed for the clear before the start
// answers (the worker takes the claim over, or ends the operation at once
// when it was refused). The caller gets a copy of the progress; the one start
// that fails is one refused before it began, while a manual diagnostics
// session records (`kManualRecordingRunning`).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/uuid_v4.h"
#include "services/cache_clear/operation/cache_clear_app.h"
#include "services/cache_clear/progress/operation_handle.h"

namespace pyrrox::cache_clear_operation {

inline constexpr std::string_view kWorkerStartFailed = "worker_start_failed";
inline constexpr std::string_view kObserverThread = "cache-clear-observer";
inline constexpr std::string_view kWorkerThread = "cache-clear-worker";
// The first stage, "preparing", lasts at most this long.
inline constexpr std::chrono::seconds kPreparingStage{5};

// Starts a named thread nobody joins, or fails with the system's text.
using CacheClearThreadStarter = std::function<Result<void>(std::string name, std::function<void()> body)>;

// What a start uses beyond the application; tests give their own.
struct CacheClearStartParts {
    CacheClearThreadStarter start_thread;  // none: start_detached_thread
    Clock* clock = &system_clock();        // the operation's time
    Sleeper* sleeper = &real_sleeper();
    uuid::RandomSource random;                           // none: the system's
    cache_clear_progress::CacheClearPublisher publisher;  // none: the shell's publication
};

// A new operation: a version 4 id, `generation` one past the previous
// operation's (held at its largest value; 1 for the first), `revision` 1,
// "preparing" until 5 s from now, the worker active. A thread that cannot
// start (a failed observer starts no worker) ends it at once "failed" with
// "worker_start_failed" and the system's text, `canRetry` true. While a
// manual session records or is being started: `kManualRecordingRunning`,
// and nothing of the above (the slot, the gate and the store untouched).
Result<cache_clear_progress::CacheClearProgress> start_cache_clear_worker(const CacheClearApp& app,
                                                                          cache_clear::CacheClearSource source,
                                                                          bool clear_program_routing,
                                                                          const CacheClearStartParts& parts = {});

}  // namespace pyrrox::cache_clear_operation
