#include "services/program_routing/observer/routing_observer.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/program_routing/rules/api_owner.h"
#include "services/program_routing/rules/routing_observer_state.h"

namespace pyrrox::routing_observer {

using program_routing::ReportScopeSlot;
using program_routing::RoutingObservation;
using program_routing::RoutingObserverState;
using program_routing::routing_observer_state;

namespace {

constexpr std::string_view kReportScopeText =
    "bounded current-process observations; unbound/previous-binding history is unattributed, not a current-report "
    "transition; no process paths or targets; not proof of actual application traffic or unique connections";

void bump(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t read(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The scope a session snapshot binds, when it binds one.
std::optional<ObservationScope> binding_scope(const manual_diagnostics::ManualDiagnosticsState& session) {
    if (!session.active || !session.report_id || !session.started_at) return std::nullopt;
    ObservationScope scope{*session.report_id, *session.started_at};
    if (!is_valid_observation_scope(scope)) return std::nullopt;
    return scope;
}

void refresh_or_throw(RoutingObserverState& state) {
    const auto binding = binding_scope(manual_diagnostics::refresh_manual_diagnostics_state());
    auto slot = state.scope.lock();
    if (!slot) throw std::runtime_error("the report scope lock is broken");
    std::optional<ReportScopeSlot>& bound = **slot;
    if (!binding) {
        bound.reset();
        state.report_scope_generation.store(0, std::memory_order_relaxed);
    } else if (bound && bound->report_id == binding->report_id && bound->started_at == binding->started_at) {
        state.report_scope_generation.store(bound->generation, std::memory_order_relaxed);
    } else {
        const std::uint64_t generation = state.generation_counter.fetch_add(1, std::memory_order_relaxed) + 1;
        bound = ReportScopeSlot{binding->report_id, binding->started_at, generation};
        state.report_scope_generation.store(generation, std::memory_order_relaxed);
    }
}

enum class Outcome { unbound, stale, recorded, not_recorded, write_failure };

// The report an event recorded under `generation` at `observed_at` belongs
// to, while it is still the bound one and started no later than the event.
std::optional<ObservationScope> still_bound_scope(RoutingObserverState& state, std::uint64_t generation,
                                                  const std::string& observed_at) {
    auto slot = state.scope.lock();
    if (!slot || !**slot) return std::nullopt;
    const ReportScopeSlot& bound = ***slot;
    if (bound.generation != generation) return std::nullopt;
    const auto started = timestamp::parse_rfc3339(bound.started_at);
    const auto observed = timestamp::parse_rfc3339(observed_at);
    if (!started || !observed || *observed < *started) return std::nullopt;
    return ObservationScope{bound.report_id, bound.started_at};
}

Outcome deliver(RoutingObserverState& state, const RoutingObservation& event) {
    refresh_report_scope();
    const json::Value details = event.to_value();
    if (event.report_scope_generation == 0) return Outcome::unbound;
    const auto scope = still_bound_scope(state, event.report_scope_generation, event.observed_at);
    if (!scope) return Outcome::stale;
    // No lock is held while the report is written.
    const auto recorded = record_scoped_manual_event(*scope, kRoutingTransitionKey,
                                                     std::string(kRoutingTransitionMessage), details);
    if (!recorded) return Outcome::write_failure;
    return *recorded ? Outcome::recorded : Outcome::not_recorded;
}

void count(RoutingObserverState& state, Outcome outcome) {
    switch (outcome) {
        case Outcome::unbound:
            bump(state.report_unbound_events);
            bump(state.report_skipped_events);
            break;
        case Outcome::stale:
            bump(state.report_stale_events);
            bump(state.report_skipped_events);
            break;
        case Outcome::recorded:
            bump(state.report_persisted_events);
            break;
        case Outcome::not_recorded:
            bump(state.report_skipped_events);
            break;
        case Outcome::write_failure:
            bump(state.report_write_failures);
            break;
    }
    bump(state.completed_events);
}

void keep_in_history(RoutingObserverState& state, const RoutingObservation& event) {
    auto history = state.history.lock();
    if (!history) return;  // broken by a failed holder: the report shows it as contended
    std::vector<RoutingObservation>& kept = **history;
    if (kept.size() >= program_routing::kRoutingObservationHistoryLimit) {
        kept.erase(kept.begin());
        bump(state.evicted_events);
    }
    kept.push_back(event);
}

void handle(RoutingObserverState& state, const RoutingObservation& event) {
    Outcome outcome = Outcome::write_failure;
    bool kept = false;
    try {
        keep_in_history(state, event);
        kept = true;
    } catch (...) {
        // Counted below as this event's failure.
    }
    bump(state.processed_events);
    if (kept) {
        try {
            outcome = deliver(state, event);
        } catch (...) {
            outcome = Outcome::write_failure;
        }
    }
    count(state, outcome);
}

const char* attribution(std::uint64_t event_generation, std::uint64_t report_generation) {
    if (event_generation == 0) return "unbound";
    return event_generation == report_generation ? "bound" : "previous-binding";
}

}  // namespace

void refresh_report_scope() {
    RoutingObserverState& state = routing_observer_state();
    try {
        refresh_or_throw(state);
    } catch (...) {
        state.report_scope_generation.store(0, std::memory_order_relaxed);
        bump(state.report_scope_failures);
    }
}

Result<bool> record_scoped_manual_event(const ObservationScope& scope, std::string_view key,
                                        const std::string& message, const json::Value& details) {
    if (!is_valid_observation_scope(scope)) return false;
    return manual_diagnostics::record_manual_routing_live_event(scope.report_id, scope.started_at, key, message,
                                                                details);
}

void run_routing_observer(program_routing::RoutingObservationReceiver receiver, std::stop_token stop) {
    RoutingObserverState& state = routing_observer_state();
    refresh_report_scope();
    while (!stop.stop_requested()) {
        auto event = receiver.receive_within(kObserverReceiveWait, stop);
        if (!event) {
            if (stop.stop_requested()) break;
            refresh_report_scope();
            continue;
        }
        handle(state, *event);
    }
}

json::Value attribute_observation_report(bool writer_started, std::uint64_t report_generation) {
    RoutingObserverState& state = routing_observer_state();
    std::vector<RoutingObservation> events;
    bool contended = true;
    if (auto history = state.history.try_lock()) {
        events = **history;
        contended = false;
    }

    const std::uint64_t accepted = read(state.accepted_events);
    const std::uint64_t dropped = read(state.dropped_events);
    const std::uint64_t invalid = read(state.invalid_codes);
    const std::uint64_t start_failures = read(state.start_failures);
    const std::uint64_t processed = read(state.processed_events);
    const std::uint64_t completed = read(state.completed_events);
    const std::uint64_t evicted = read(state.evicted_events);
    const std::uint64_t persisted = read(state.report_persisted_events);
    const std::uint64_t skipped = read(state.report_skipped_events);
    const std::uint64_t unbound = read(state.report_unbound_events);
    const std::uint64_t stale = read(state.report_stale_events);
    const std::uint64_t write_failures = read(state.report_write_failures);
    const std::uint64_t scope_failures = read(state.report_scope_failures);
    const std::uint64_t current_generation = state.report_scope_generation.load(std::memory_order_relaxed);

    const std::uint64_t queued = minus_or_zero(accepted, processed);
    const std::uint64_t in_flight = minus_or_zero(processed, completed);
    const std::uint64_t pending = std::max(minus_or_zero(accepted, completed), in_flight);
    const bool limited = dropped > 0 || write_failures > 0 || evicted > 0 || pending > 0 || scope_failures > 0 ||
                         invalid > 0 || !writer_started || contended;

    json::Value listed = json::Value::array();
    for (const RoutingObservation& event : events) {
        json::Value v = event.to_value();
        v["reportAttribution"] = attribution(event.report_scope_generation, report_generation);
        listed.push_back(std::move(v));
    }

    json::Value report = json::Value::object();
    report["acceptedEvents"] = accepted;
    report["completedEvents"] = completed;
    report["droppedEvents"] = dropped;
    report["events"] = std::move(listed);
    report["evictedEvents"] = evicted;
    report["historyTruncated"] = evicted > 0;
    report["inFlightEvents"] = in_flight;
    report["invalidCodes"] = invalid;
    report["maxRetainedEvents"] = program_routing::kRoutingObservationHistoryLimit;
    report["observationLimited"] = limited;
    report["pendingEvents"] = pending;
    report["processedEvents"] = processed;
    report["producerPid"] = platform::current_process_id();
    report["queueCapacity"] = program_routing::kRoutingObservationQueueSlots;
    report["queuedEvents"] = queued;
    report["reportPersistedEvents"] = persisted;
    report["reportScopeFailures"] = scope_failures;
    report["reportScopeKnown"] = current_generation != 0;
    report["reportSkippedEvents"] = skipped;
    report["reportStaleEvents"] = stale;
    report["reportUnboundEvents"] = unbound;
    report["reportWriteFailures"] = write_failures;
    report["schema"] = std::string(kObservationReportSchema);
    report["scope"] = std::string(kReportScopeText);
    report["snapshotContended"] = contended;
    report["startFailures"] = start_failures;
    report["status"] = limited ? "limited" : (processed > 0 ? "collected" : "waiting");
    report["writerStarted"] = writer_started;
    return report;
}

std::optional<json::Value> read_last_owner_observation() {
    auto slot = program_routing::last_owner_observation_slot().try_lock();
    if (!slot) return std::nullopt;
    return **slot;
}

}  // namespace pyrrox::routing_observer
