#include "services/diagnostics/manual_control/capture_finalization.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/thread.h"
#include "services/diagnostics/live_capture/evidence_summary.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

using kernel_live_capture::LiveCapture;

bool capture_finished(LiveCapture& capture) {
    std::lock_guard lock(capture.completion_lock);
    return capture.finished;
}

// One look every 1 ms until `done` or the budget's end.
template <class Done>
bool wait_until(const Clock& clock, Sleeper& sleeper, std::chrono::steady_clock::time_point deadline, Done done) {
    for (;;) {
        if (done()) return true;
        const auto left = time_left(clock, deadline);
        if (left <= std::chrono::nanoseconds::zero()) return false;
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kCaptureStopPoll));
    }
}

}  // namespace

Result<json::Value> finalize_manual_routing_capture(std::string_view report_id, CaptureRegistry& registry,
                                                    const Clock& clock, Sleeper& sleeper) {
    std::shared_ptr<LiveCapture> capture;
    {
        auto guard = registry.mutex.lock();
        if (!guard) return fail_code(kCaptureLockFailed);
        capture = registry.current;
    }
    if (!capture || capture->report_id != report_id) {
        return manual_routing_observation_for_report(report_id, registry);
    }
    capture->stop_requested = true;
    {
        std::lock_guard lock(capture->completion_lock);
        capture->completion.notify_all();
    }
    const auto deadline = clock.steady_now() + kCaptureStopBudget;
    if (!wait_until(clock, sleeper, deadline, [&] { return capture_finished(*capture); })) {
        return fail_code(kCaptureStopPendingRetry);
    }
    std::lock_guard worker_lock(capture->worker_lock);
    auto& worker = capture->worker_handle;
    const bool ended = wait_until(clock, sleeper, deadline, [&] { return !worker || !worker->joinable() || worker->ended(); });
    if (!ended) return fail_code(kCaptureStopPendingRetry);
    if (worker) {
        std::optional<NamedThread> thread;
        thread.swap(worker);
        // A fault that ended the capture's thread is no concern of the stop.
        if (thread->joinable()) (void)thread->join();
    }
    return diagnostic_live_capture::snapshot_kernel_live_evidence(*capture);
}

}  // namespace pyrrox::diagnostic_manual_control
