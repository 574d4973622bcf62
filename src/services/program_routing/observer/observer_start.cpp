#include "services/program_routing/observer/observer_start.h"

#include <atomic>
#include <memory>
#include <utility>

#include "foundation/thread.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "services/program_routing/observer/routing_observer.h"

namespace pyrrox::routing_observer {

namespace {

// Set while one thread starts the observer; others return without waiting.
std::atomic<bool> g_observer_starting{false};

}  // namespace

void spawn_diagnostic_observer() { spawn_diagnostic_observer(ObserverStartSeams{}); }

void spawn_diagnostic_observer(const ObserverStartSeams& seams) {
    if (program_routing::routing_observation_queue_published()) return;
    bool expected = false;
    if (!g_observer_starting.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return;
    // Another thread may have finished its start between the two looks.
    if (!program_routing::routing_observation_queue_published()) {
        auto created = program_routing::create_routing_observation_queue();
        // The body must be copyable; the receiver moves into the thread once.
        auto receiver = std::make_shared<program_routing::RoutingObservationReceiver>(std::move(created.receiver));
        auto body = [receiver] { run_routing_observer(std::move(*receiver)); };
        auto start = seams.start_thread ? seams.start_thread : start_detached_thread;
        if (auto started = start(std::string(kObserverThreadName), std::move(body)); started) {
            (void)program_routing::publish_routing_observation_queue(created.queue);
            spawn_observation_exchange_threads(seams.exchange);
        } else {
            program_routing::routing_observer_state().start_failures.fetch_add(1, std::memory_order_relaxed);
        }
    }
    g_observer_starting.store(false, std::memory_order_release);
}

}  // namespace pyrrox::routing_observer
