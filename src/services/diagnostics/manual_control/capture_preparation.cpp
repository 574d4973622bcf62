#include "services/diagnostics/manual_control/capture_preparation.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/sha256.h"
#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/diagnostics/kernel_capture/live_capture_thread.h"
#include "services/diagnostics/live_capture/capture_ownership.h"
#include "services/diagnostics/live_capture/evidence_summary.h"
#include "services/kernel/live_capture/state_update.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

using kernel_live_capture::KernelDiagnosticLogState;
using kernel_live_capture::LiveCapture;
using kernel_live_capture::StateUpdate;

// The salt's first part: 33 ASCII bytes, the same in every build.
constexpr std::string_view kSaltDomain = "pyrrox-manual-routing-capture-key";
static_assert(kSaltDomain.size() == 33);
constexpr std::size_t kCaptureIdBytes = 16;
constexpr std::size_t kSaltSecretBytes = 32;

// Asks the capture to stop, wakes it and joins its thread.
void stop_and_join(LiveCapture& capture) {
    capture.stop_requested = true;
    {
        std::lock_guard lock(capture.completion_lock);
        capture.completion.notify_all();
    }
    std::optional<NamedThread> worker;
    {
        std::lock_guard lock(capture.worker_lock);
        worker.swap(capture.worker_handle);
    }
    if (worker && worker->joinable()) (void)worker->join();
}

// Whether the previous capture lets a preparation go on: ok to go on, true
// when it already serves `report_id`, or the refusal. A running capture that
// the state no longer binds (the kernel capture was started anew under it, as
// a start that joins a recording does) ends here, and a new one is prepared.
Result<bool> settle_previous(LiveCapture& previous, std::string_view report_id) {
    bool finished = false;
    {
        std::lock_guard lock(previous.completion_lock);
        finished = previous.finished;
    }
    if (!finished) {
        const auto owned =
            diagnostic_live_capture::is_kernel_capture_owned_by_manual_session(previous.report_id, previous.live_capture_id);
        if (owned != diagnostic_live_capture::CaptureOwnership::not_owned) {
            if (previous.report_id == report_id && !previous.stop_requested.load()) return true;
            return fail_code(kPreviousWorkerStopping);
        }
    }
    // Finished is the thread's last act but for letting go of its reference:
    // the join of a finished capture waits for that moment only.
    stop_and_join(previous);
    return false;
}

bool owned_by_this_manual_session(const KernelDiagnosticLogState& state, const std::string& instance) {
    return state.running() && state.reason == "manual-diagnostics" && state.owner_instance_id == instance &&
           state.owner_pid == platform::current_process_id();
}

kernel_live_capture::CaptureKey capture_salt(std::string_view report_id, std::string_view prepared_at,
                                             std::string_view secret) {
    std::string input(kSaltDomain);
    input.push_back('\0');
    input.append(report_id);
    input.push_back('\0');
    input.append(prepared_at);
    input.append(secret);
    const std::string digest = sha256_digest(input);
    kernel_live_capture::CaptureKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(digest[i]);
    return key;
}

}  // namespace

CaptureRegistry& live_capture_registry() {
    static auto* registry = new CaptureRegistry;
    return *registry;
}

PreparationServices standard_preparation_services(Clock& clock, Sleeper& sleeper) {
    return PreparationServices{clock, sleeper, uuid::system_random_source(),
                               [](const std::shared_ptr<LiveCapture>& capture) {
                                   return diagnostic_kernel_capture::start_live_capture_thread(capture);
                               }};
}

Result<void> prepare_manual_routing_capture(std::string_view report_id, CaptureRegistry& registry,
                                            const PreparationServices& services) {
    auto guard = registry.mutex.lock();
    if (!guard) return fail_code(kCaptureLockFailed);
    if (registry.closed) return fail_code(kProcessExiting);
    if (registry.current) {
        auto serving = settle_previous(*registry.current, report_id);
        if (!serving) return serving.failure();
        if (*serving) return success();
    }

    std::string capture_id;
    auto bound = kernel_live_capture::update_kernel_diagnostic_state(
        kCaptureLockFailed.name(),
        [&](std::optional<KernelDiagnosticLogState> read,
            std::optional<KernelDiagnosticLogState>&) -> Result<StateUpdate> {
            if (!read) return fail_code(kCaptureNotPrepared);
            auto instance = kernel_live_capture::process_instance_id();
            if (!instance) return instance.failure();
            if (!owned_by_this_manual_session(*read, *instance)) return fail_code(kCaptureOwnerChanged);
            if (read->manual_report_id && *read->manual_report_id != report_id) {
                return fail_code(kCaptureReportChanged);
            }
            auto random = services.random(kCaptureIdBytes);
            if (!random) return random.failure();
            capture_id = text::hex_lower(*random);
            read->manual_report_id = std::string(report_id);
            read->live_capture_id = capture_id;
            return StateUpdate{std::move(read), false};
        },
        services.clock, services.sleeper);
    if (!bound) return bound.failure();

    const std::string prepared_at = timestamp::format_record_time(services.clock.wall_now());
    auto secret = services.random(kSaltSecretBytes);
    if (!secret) return secret.failure();
    auto capture = kernel_live_capture::make_live_capture(std::string(report_id), capture_id,
                                                          capture_salt(report_id, prepared_at, *secret), prepared_at);
    if (!services.start_worker(capture)) return fail_code(kWorkerStartFailed);
    registry.current = std::move(capture);
    return success();
}

Result<void> prepare_manual_routing_capture(std::string_view report_id) {
    return prepare_manual_routing_capture(report_id, live_capture_registry(), standard_preparation_services());
}

json::Value manual_routing_observation_for_report(std::string_view report_id, CaptureRegistry& registry) {
    std::shared_ptr<LiveCapture> capture;
    {
        auto guard = registry.mutex.lock();
        if (guard) capture = registry.current;
    }
    if (capture && capture->report_id == report_id)
        return diagnostic_live_capture::snapshot_kernel_live_evidence(*capture);
    return json::Value{{"prepared", false},
                       {"captured", false},
                       {"status", "limited"},
                       {"limitedReason", "capture_not_started"},
                       {"historyReplayed", false}};
}

json::Value manual_routing_observation_for_report(std::string_view report_id) {
    return manual_routing_observation_for_report(report_id, live_capture_registry());
}

bool stop_live_capture(CaptureRegistry& registry) {
    std::shared_ptr<LiveCapture> capture;
    {
        auto guard = registry.mutex.lock();
        if (!guard) return false;
        capture = registry.current;
    }
    if (!capture) return false;
    stop_and_join(*capture);
    return true;
}

bool stop_live_capture() { return stop_live_capture(live_capture_registry()); }

bool stop_live_capture_before_exit(CaptureRegistry& registry, std::chrono::steady_clock::time_point deadline,
                                   const Clock& clock, Sleeper& sleeper) {
    std::shared_ptr<LiveCapture> capture;
    {
        auto guard = registry.mutex.lock();
        if (!guard) return false;
        registry.closed = true;
        capture = registry.current;
    }
    if (!capture) return true;
    capture->stop_requested = true;
    {
        std::lock_guard lock(capture->completion_lock);
        capture->completion.notify_all();
    }
    for (;;) {
        {
            std::lock_guard lock(capture->worker_lock);
            auto& worker = capture->worker_handle;
            if (!worker || !worker->joinable() || worker->ended()) break;
        }
        const auto left = time_left(clock, deadline);
        if (left <= std::chrono::nanoseconds::zero()) return false;
        (void)sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(1)));
    }
    stop_and_join(*capture);  // its thread has ended: the join returns at once
    return true;
}

}  // namespace pyrrox::diagnostic_manual_control
