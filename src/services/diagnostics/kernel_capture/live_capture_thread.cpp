#include "services/diagnostics/kernel_capture/live_capture_thread.h"

#include <exception>
#include <mutex>
#include <system_error>

#include "foundation/panic.h"

namespace pyrrox::diagnostic_kernel_capture {
namespace {

// Runs `step`; a panic inside it goes to the hook and is answered false.
template <class Step>
bool guarded(Step step) {
    try {
        step();
        return true;
    } catch (...) {
        panic::run_hook(panic::describe(std::current_exception()));
        return false;
    }
}

}  // namespace

void run_live_capture_thread(std::shared_ptr<kernel_live_capture::LiveCapture> capture, const LiveCaptureWorld& world) {
    const bool panicked = !guarded([&] { run_kernel_live_capture(capture, world); });
    {
        std::lock_guard lock(capture->capture_lock);
        if (panicked) kernel_live_capture::note_capture_limitation(capture->state, "worker_panicked");
        capture->state.transport_attached = false;
        capture->state.stopped = true;
    }
    guarded([&] { publish_live_capture_sample(*capture, world); });
    {
        std::lock_guard lock(capture->completion_lock);
        capture->finished = true;
    }
    capture->completion.notify_all();
    capture.reset();
}

Result<void> start_live_capture_thread(const std::shared_ptr<kernel_live_capture::LiveCapture>& capture,
                                       LiveCaptureWorld world) {
    std::lock_guard lock(capture->worker_lock);
    try {
        capture->worker_handle.emplace(kLiveCaptureThreadName, [capture, world = std::move(world)] {
            run_live_capture_thread(capture, world);
        });
    } catch (const std::system_error& error) {
        return fail(ErrorCode("capture_worker_start_failed"), error.what(), error.code().value());
    }
    return success();
}

}  // namespace pyrrox::diagnostic_kernel_capture
