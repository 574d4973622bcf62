// The observation evidence a stop adds to its summaries before the session
// closes: the program-routing observation exchange of the report, collected
// on a detached worker and waited for 600 ms at most, and the traffic
// observer's counters with the observations bound to this report, its ring
// read only when its lock is free at that instant. Nothing here fails the
// finish and nothing here waits for a lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/program_routing/observer/exchange_collection.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/traffic_stats/traffic_observer.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_manual_control {

inline constexpr std::chrono::milliseconds kExchangeSummaryWait{600};
inline constexpr std::chrono::milliseconds kExchangeSummaryPoll{10};
inline constexpr std::size_t kCollectionStackBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kPreviousCollectionPending = "previous-collection-pending";
inline constexpr std::string_view kCollectionWorkerUnavailable = "collection-worker-unavailable";
inline constexpr std::string_view kCollectionWorkerPending = "collection-worker-pending";

// What the evidence asks of the process; tests pass doubles.
struct StopEvidenceServices {
    const Clock& clock;
    Sleeper& sleeper;
    // Makes sure the exchange thread runs (once per process).
    std::function<void()> spawn_exchange;
    // Starts `body` on the detached "routing-observation-finalize" (2 MiB).
    std::function<Result<void>(std::function<void()> body)> start_collection_thread;
    // What the collection worker runs on (the real machine by default).
    routing_observer::ExchangeCollectionOps collection_ops;
    traffic_stats::TrafficObserver& observer;
    std::function<std::optional<manual_diagnostics::ManualDiagnosticBinding>()> current_binding;
};
StopEvidenceServices standard_stop_evidence_services(const Clock& clock = system_clock(),
                                                     Sleeper& sleeper = real_sleeper());

// Adds `routingControlObservations` and `trafficObserver` to `summaries` (an
// object) when `state` names a valid scope of `report_id`; nothing otherwise.
void attach_stop_observation_evidence(std::string_view report_id, const manual_diagnostics::ManualDiagnosticsState& state,
                                      json::Value& summaries, const StopEvidenceServices& services);

// The 20 members of `trafficObserver`: the counters, the in-flight flag and
// the ring's entries of the current scope (`ringAvailable` false when the
// ring's lock was held or broken at the one attempt).
json::Value build_traffic_observer_evidence(traffic_stats::TrafficObserver& observer,
                                            const std::optional<manual_diagnostics::ManualDiagnosticBinding>& scope);

}  // namespace pyrrox::diagnostic_manual_control
