// The observer side of routing observation: the one consumer of the
// process's observation queue. It keeps the most recent observations,
// binds each to the manual-diagnostics report that was active when it was
// recorded and writes it into that report, and counts every outcome. The
// observation report summarises the counters and the history for status
// displays and the exchange between processes.
//
// Observation never fails outward: every loss shows in a counter and in the
// report's "limited" verdict, never as an error to whoever recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "services/program_routing/rules/routing_observation.h"
#include "services/program_routing/observer/observation_scope.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_observer {

inline constexpr std::string_view kRoutingTransitionKey = "manual.routing.transition";
inline constexpr std::string_view kRoutingTransitionMessage =
    "Software routing transition observed; configuration and actual flow evidence are separate";
inline constexpr std::string_view kObservationReportSchema = "program-routing-observation-v1";
inline constexpr std::chrono::milliseconds kObserverReceiveWait{500};

// Brings the bound report scope in step with the manual-diagnostics session:
// an active session with a valid scope binds (the same report keeps its
// generation, another one gets the next), anything else empties the slot and
// the current generation becomes 0. A refresh that fails abnormally leaves
// the slot alone, sets the current generation to 0 and is counted.
void refresh_report_scope();

// Writes one event into the manual report `scope` names: not recorded (false)
// for a scope that is not valid or a report no longer active, or the
// session's failure text.
Result<bool> record_scoped_manual_event(const ObservationScope& scope, std::string_view key,
                                        const std::string& message, const json::Value& details);

// The consumer loop: refreshes the scope first, then takes one event at a time
// (waiting at most 500 ms each, refreshing after every wait that ends empty),
// keeps it in the history, refreshes, and writes it into its report when it
// was recorded under the report still bound and not before it started.
// A failure while one event is handled is counted and the loop goes on.
// Returns when `stop` is asked for (the process's recorders never go away).
void run_routing_observer(program_routing::RoutingObservationReceiver receiver, std::stop_token stop = {});

// The observation report ("program-routing-observation-v1"): the counters,
// the history with each event's attribution against `report_generation`
// ("bound", "unbound" or "previous-binding"), the limited verdict and the
// status "limited", "collected" or "waiting". Never waits: a history held
// elsewhere gives no events and `snapshotContended`. `writer_started` says
// whether the observation queue was opened in this process.
json::Value attribute_observation_report(bool writer_started, std::uint64_t report_generation);

// A copy of the last control-API owner observation of this process; nothing
// before the first, or while its slot is held elsewhere or broken.
std::optional<json::Value> read_last_owner_observation();

}  // namespace pyrrox::routing_observer
