// The live capture's thread, "pyrrox-manual-core-observer": the worker's loop
// behind a panic guard, then the capture marked stopped, its last sample
// published and its completion signalled, whatever way the loop ended.
#pragma once

#include <memory>

#include "services/diagnostics/kernel_capture/live_capture_worker.h"
#include "services/kernel/live_capture/capture_state.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_kernel_capture {

inline constexpr const char* kLiveCaptureThreadName = "pyrrox-manual-core-observer";

// The thread body: the loop (a panic is caught here, the panic hook sees it,
// and counted as "worker_panicked"); then `transport_attached` false and
// `stopped` true, the last publication, `finished` with every waiter
// notified, and the body's reference to the capture let go.
void run_live_capture_thread(std::shared_ptr<kernel_live_capture::LiveCapture> capture,
                             const LiveCaptureWorld& world = standard_live_capture_world());

// Starts the capture's thread with `run_live_capture_thread` and keeps its
// handle in `worker_handle`; "capture_worker_start_failed" when no thread
// starts. The world is the thread's own copy.
Result<void> start_live_capture_thread(const std::shared_ptr<kernel_live_capture::LiveCapture>& capture,
                                       LiveCaptureWorld world = standard_live_capture_world());

}  // namespace pyrrox::diagnostic_kernel_capture
