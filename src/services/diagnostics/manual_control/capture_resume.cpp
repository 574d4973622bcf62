#include "services/diagnostics/manual_control/capture_resume.h"

#include <optional>
#include <string>

#include "platform/process.h"
#include "services/diagnostics/kernel_capture/process_identity_checks.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/diagnostics/manual_control/operation_busy.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

using kernel_live_capture::KernelDiagnosticLogState;
using kernel_live_capture::StateUpdate;

// One look at the state under its update protocol; `predecessor_running`
// asks for another look once the predecessor may have ended.
enum class Attempt { resumed, not_resumed, failed, predecessor_running };

Attempt attempt_takeover(const ResumeServices& services) {
    Attempt outcome = Attempt::failed;
    auto updated = kernel_live_capture::update_kernel_diagnostic_state(
        kernel_live_capture::kStateSlotLockFailed,
        [&](std::optional<KernelDiagnosticLogState> read,
            std::optional<KernelDiagnosticLogState>&) -> Result<StateUpdate> {
            if (!read || !read->running() || read->reason != "manual-diagnostics") {
                outcome = Attempt::not_resumed;
                return StateUpdate{};
            }
            auto instance = kernel_live_capture::process_instance_id();
            if (!instance) return instance.failure();
            if (read->owner_instance_id == *instance) {
                outcome = Attempt::resumed;
                return StateUpdate{};
            }
            if (!read->owner_process_creation_time) return fail("owner creation time unknown");
            auto alive = services.owner_matches(*read->owner_process_creation_time, read->owner_pid);
            if (!alive) return alive.failure();
            if (*alive) {
                // An owner that cannot be told a predecessor is not waited for.
                auto predecessor = services.owner_is_predecessor(*read->owner_process_creation_time, read->owner_pid);
                if (predecessor && *predecessor) outcome = Attempt::predecessor_running;
                return fail("owner still running");
            }
            auto created = services.current_creation_time();
            if (!created) return created.failure();
            read->owner_pid = platform::current_process_id();
            read->owner_process_creation_time = *created;
            read->owner_instance_id = *instance;
            outcome = Attempt::resumed;
            return StateUpdate{std::move(read), false};
        },
        services.clock, services.sleeper);
    if (outcome == Attempt::predecessor_running) return outcome;
    // A failed write after the change was decided is a failure too.
    return updated ? outcome : Attempt::failed;
}

}  // namespace

ResumeServices standard_resume_services(Clock& clock, Sleeper& sleeper) {
    return ResumeServices{clock,
                          sleeper,
                          [](std::uint64_t creation_time, std::uint32_t pid) {
                              return diagnostic_kernel_capture::process_matches_identity(creation_time, pid);
                          },
                          [](std::uint64_t creation_time, std::uint32_t pid) {
                              return diagnostic_kernel_capture::process_is_predecessor(creation_time, pid);
                          },
                          [] { return diagnostic_kernel_capture::current_process_identity(); },
                          [](std::string_view report_id) { return prepare_manual_routing_capture(report_id); },
                          [] { manual_diagnostics::store::start_manual_diagnostics_periodic_writer(); }};
}

CaptureTakeover take_over_kernel_capture(const ResumeServices& services) {
    const auto deadline = services.clock.steady_now() + kPredecessorExitWait;
    for (;;) {
        switch (attempt_takeover(services)) {
            case Attempt::resumed: return CaptureTakeover::resumed;
            case Attempt::not_resumed: return CaptureTakeover::not_resumed;
            case Attempt::failed: return CaptureTakeover::failed;
            case Attempt::predecessor_running: break;
        }
        if (services.clock.steady_now() >= deadline) return CaptureTakeover::failed;
        (void)services.sleeper.sleep_for(kPredecessorExitPoll);
    }
}

json::Value manual_process_resumed_details(CaptureTakeover takeover, bool live_capture_resumed) {
    return json::Value{
        {"kernelCaptureLimited",
         takeover == CaptureTakeover::failed ? json::Value(kOwnerOrStorageUnavailable) : json::Value(nullptr)},
        {"kernelCaptureResumed", takeover == CaptureTakeover::resumed},
        {"liveCaptureLimited", live_capture_resumed ? json::Value(nullptr) : json::Value(kOwnerOrCaptureUnavailable)},
        {"liveCaptureResumed", live_capture_resumed},
        {"pid", static_cast<std::uint64_t>(platform::current_process_id())},
        {"samplingGapPossible", true},
        {"sameReport", true},
    };
}

void resume_manual_capture(const ResumeServices& services, std::atomic<bool>& busy) {
    if (!claim_manual_diagnostics_operation(busy)) return;
    [&] {
        auto recording = manual_diagnostics::current_manual_diagnostic_session();
        if (!recording || !*recording) return;
        const auto state = manual_diagnostics::refresh_manual_diagnostics_state();
        if (!state.active || !state.report_id) return;
        const std::string report_id = *state.report_id;
        services.start_writer();
        const CaptureTakeover takeover = take_over_kernel_capture(services);
        const auto fresh = manual_diagnostics::refresh_manual_diagnostics_state();
        bool live_resumed = false;
        if (takeover == CaptureTakeover::resumed && fresh.active && fresh.report_id == report_id) {
            live_resumed = services.prepare_capture(report_id).ok();
        }
        (void)manual_diagnostics::record_manual_routing_live_event(
            report_id, "", "manual.process_resumed", "Manual recording resumed in a new GUI process",
            manual_process_resumed_details(takeover, live_resumed));
    }();
    busy.store(false, std::memory_order_release);
}

void resume_manual_capture() { resume_manual_capture(standard_resume_services(), manual_diagnostics_operation_busy()); }

}  // namespace pyrrox::diagnostic_manual_control
