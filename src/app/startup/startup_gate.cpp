#include "app/startup/startup_gate.h"

#include <atomic>
#include <cstdlib>
#include <stop_token>

#include "foundation/panic.h"
#include "foundation/thread.h"

namespace pyrrox::app::startup {
namespace {

std::atomic<bool> cache_purge_started{false};

// What the coordinator learns of its network phase: that it ended (the stop
// request also wakes the coordinator's wait), and whether by a panic.
struct NetworkPhaseEnd {
    std::stop_source ended;
    std::atomic<bool> panicked{false};
};

Result<void> run_continuation(StartupGateParts& parts, std::optional<CachePurgeWork>& purge) {
    try {
        return parts.continuation(purge);
    } catch (...) {
        panic::run_hook(panic::describe(std::current_exception()));
        return fail(std::string(kContinuationPanicked));
    }
}

// Waits for the phase's end at most the bound; false when the bound passed.
bool wait_for_network_phase(StartupGateParts& parts, NetworkPhaseEnd& phase) {
    const auto deadline = parts.clock->steady_now() + kNetworkPhaseWaitLimit;
    const auto token = phase.ended.get_token();
    while (!token.stop_requested()) {
        if (parts.clock->steady_now() >= deadline) return false;
        parts.sleeper->sleep_for(kNetworkPhasePoll, token);
    }
    return true;
}

}  // namespace

bool cache_purge_disabled_by_environment() {
    return std::getenv(std::string(kDisableCachePurgeVariable).c_str()) != nullptr;
}

void run_startup_gate(StartupGateParts& parts) {
    auto start_thread = parts.start_thread ? parts.start_thread : [](std::string name, std::function<void()> body) {
        return start_detached_thread(std::move(name), std::move(body));
    };
    auto purge_disabled = parts.purge_disabled ? parts.purge_disabled : cache_purge_disabled_by_environment;
    for (;;) {
        const std::uint64_t run = local_startup::reset_local_startup_status();
        (void)parts.wait_window->set_text(kLocalStartupWaitText);

        auto phase = std::make_shared<NetworkPhaseEnd>();
        auto network_phase = parts.network_phase;
        auto started = start_thread("startup-offline-recovery", [phase, network_phase, run] {
            try {
                network_phase(run);
            } catch (...) {
                phase->panicked = true;
                phase->ended.request_stop();
                throw;  // a panic of the thread: the hook sees it
            }
            phase->ended.request_stop();
        });
        if (!started) {
            local_startup::finish_startup_network_phase_of_run(run, false);
            local_startup::record_startup_event("network", kNetworkWorkerUnavailable, std::chrono::nanoseconds(0));
        }

        const auto began = parts.clock->steady_now();
        std::optional<CachePurgeWork> purge;
        const auto outcome = run_continuation(parts, purge);
        if (!outcome) {
            local_startup::set_startup_gate_notice(local_startup::ProfileNoticeFailed{outcome.error()});
            local_startup::record_startup_event("profile", outcome.error(), parts.clock->steady_now() - began);
            // Without a main window nothing else tells the user: the wait
            // window shows the offline recovery at once.
            if (!parts.main_window_exists()) {
                (void)parts.wait_window->set_text(kOfflineRecoveryWaitText);
                parts.wait_window->show_now();
            }
        }

        if (started) {
            const auto waited_from = parts.clock->steady_now();
            if (!wait_for_network_phase(parts, *phase)) {
                local_startup::record_startup_event("network", kNetworkPhaseTimeout,
                                                    parts.clock->steady_now() - waited_from);
                local_startup::finish_startup_network_phase_of_run(run, false);
            } else if (phase->panicked) {
                local_startup::finish_startup_network_phase_of_run(run, false);
            }
        }

        local_startup::publish_startup_worker_result(static_cast<bool>(outcome));
        if (local_startup::check_local_startup_ready()) {
            parts.wait_window->close_for_ready();
            if (purge && *purge && !purge_disabled() && !cache_purge_started.exchange(true)) {
                (void)start_thread("cache-purge", std::move(*purge));
            }
            return;
        }
        if (!parts.retry || !parts.retry->receive()) return;
    }
}

}  // namespace pyrrox::app::startup
