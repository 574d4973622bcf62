/*
 * Collects the observation evidence that the session finish adds to the stop summaries.
 * `attach_stop_observation_evidence` first checks that the state describes the report being
 * finished, then waits a bounded time for the exchange summary from a detached worker, and last
 * reads the traffic observer. A process-wide flag admits one exchange collection at a time.
 * Trouble on the way gives a limited summary or an unavailable ring instead of an error.
 */
#include "services/diagnostics/manual_control/stop_evidence.h"

#include <algorithm>
#include <utility>

#include "foundation/one_answer.h"
#include "foundation/thread.h"
#include "services/program_routing/observer/observation_exchange.h"
#include "services/program_routing/observer/observation_scope.h"
#include "services/recording/manual_diagnostics/session_store.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
using routing_observer::ObservationScope;

// The exchange summary: the worker's when it answers within 600 ms, else the
// limited one naming why; a worker that outlives the wait ends by itself.
json::Value collect_exchange_summary(const ObservationScope& scope, const StopEvidenceServices& services) {
    services.spawn_exchange();
    std::uint8_t idle = 0;
    // Moving the flag from 0 to 1 claims the collection. If it is already 1, an earlier collection
    // still holds it, perhaps one that outlived its own wait, and no second worker is started.
    if (!routing_observer::exchange_collection_flag().compare_exchange_strong(idle, 1)) {
        return routing_observer::build_limited_exchange_summary(kPreviousCollectionPending);
    }
    auto [sender, receiver] = one_answer_channel<json::Value>();
    // `std::function` needs a copyable callable, so a shared pointer carries the sender. The body
    // moves the sender out, so it must run once at most.
    auto shared_sender = std::make_shared<AnswerSender<json::Value>>(std::move(sender));
    const auto started = services.start_collection_thread(
        [scope, shared_sender, ops = services.collection_ops] {
            routing_observer::run_exchange_collection_worker(scope, std::move(*shared_sender), ops);
        });
    if (!started) {
        // No worker exists to give the flag back, so it is reset here; otherwise later collections
        // would be turned away as pending.
        routing_observer::exchange_collection_flag().store(0, std::memory_order_release);
        return routing_observer::build_limited_exchange_summary(kCollectionWorkerUnavailable);
    }
    const auto deadline = services.clock.steady_now() + kExchangeSummaryWait;
    for (;;) {
        // Tried before the deadline is checked, so an answer that arrives during the last sleep is
        // still taken.
        if (auto summary = receiver.try_receive()) return std::move(*summary);
        if (receiver.closed() || services.clock.steady_now() >= deadline) break;
        // The sleep is cut to the time left: with 596 ms gone it lasts 4 ms, not the full 10.
        services.sleeper.sleep_for(std::min<std::chrono::nanoseconds>(time_left(services.clock, deadline),
                                                                       kExchangeSummaryPoll));
    }
    // The flag is left alone on this path, since the worker may still be using it.
    return routing_observer::build_limited_exchange_summary(kCollectionWorkerPending);
}

}  // namespace

// `clock`, `sleeper` and the process's observer are held by reference; the empty braces select the
// default collection ops.
StopEvidenceServices standard_stop_evidence_services(const Clock& clock, Sleeper& sleeper) {
    return StopEvidenceServices{
        clock,
        sleeper,
        [] { routing_observer::spawn_observation_exchange_threads(); },
        [](std::function<void()> body) {
            return start_detached_thread_with_stack(std::string(routing_observer::kCollectionThreadName),
                                                    kCollectionStackBytes, std::move(body));
        },
        {},
        traffic_stats::process_traffic_observer(),
        [] { return md::store::current_manual_diagnostic_binding(); },
    };
}

json::Value build_traffic_observer_evidence(traffic_stats::TrafficObserver& observer,
                                            const std::optional<md::ManualDiagnosticBinding>& scope) {
    json::Value events = json::Value::array();
    std::uint64_t outside = 0;
    // One attempt, without waiting. If it fails, `events` is empty and `eventsOutsideScope` is 0,
    // and `ringAvailable` tells this apart from an empty ring.
    const auto ring = observer.try_ring_entries();
    if (ring) {
        for (const auto& entry : *ring) {
            // An entry without a binding, or a call without a scope, counts as outside. Of 5
            // entries with 2 bound to the scope, 2 are listed and 3 counted; with no scope, all 5
            // are counted.
            if (scope && entry.binding && *entry.binding == *scope) {
                events.push_back(entry.details);
            } else {
                ++outside;
            }
        }
    }
    const traffic_stats::TrafficObserverCounters c = observer.counters();
    json::Value o = json::Value::object();
    o["scope"] = "current_process_only";
    o["accepted"] = c.accepted;
    o["completed"] = c.completed;
    // Held at zero: 7 accepted and 5 completed give 2, while 5 and 6 give 0 instead of a wrapped
    // difference.
    o["pending"] = c.accepted > c.completed ? c.accepted - c.completed : 0;
    o["inFlight"] = c.in_flight;
    o["queueFull"] = c.queue_full;
    o["disconnected"] = c.disconnected;
    o["notStarted"] = c.not_started;
    o["startFailed"] = c.start_failed;
    o["unbound"] = c.unbound;
    o["scopeRejected"] = c.scope_rejected;
    o["writeFailed"] = c.write_failed;
    o["validationPolled"] = c.validation_polled;
    o["validationPollFailed"] = c.validation_poll_failed;
    o["panicked"] = c.panicked;
    o["ringDropped"] = c.ring_dropped;
    o["ringAvailable"] = ring.has_value();
    o["ringScopeBound"] = scope.has_value();
    o["eventsOutsideScope"] = outside;
    o["events"] = std::move(events);
    return o;
}

void attach_stop_observation_evidence(std::string_view report_id, const md::ManualDiagnosticsState& state,
                                      json::Value& summaries, const StopEvidenceServices& services) {
    if (!state.report_id || !state.started_at) return;
    const ObservationScope scope{*state.report_id, *state.started_at};
    // A state that belongs to another report adds nothing, so its observations cannot end up in
    // this one.
    if (!routing_observer::is_valid_observation_scope(scope) || scope.report_id != report_id) return;
    json::Value exchange = collect_exchange_summary(scope, services);
    if (!summaries.is_object()) return;
    summaries["routingControlObservations"] = std::move(exchange);
    summaries["trafficObserver"] = build_traffic_observer_evidence(services.observer, services.current_binding());
}

}  // namespace pyrrox::diagnostic_manual_control
