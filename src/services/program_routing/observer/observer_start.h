// Starting a process's routing observation: the observation queue, the
// observer thread that drains it ("program-routing-diagnostic-observer") and
// the exchange thread, once per process. Until a start succeeds every
// observation the process records is dropped and counted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "services/program_routing/observer/observation_exchange.h"
#include "vocabulary/result.h"

namespace pyrrox::routing_observer {

inline constexpr std::string_view kObserverThreadName = "program-routing-diagnostic-observer";

// What the start uses; the defaults are the real ones.
struct ObserverStartSeams {
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    ExchangeThreadSeams exchange;
};

// Returns at once when the queue is set up or another thread is starting it.
// Otherwise creates the 128-slot queue, starts the observer thread, then
// makes the queue the process's and starts the exchange threads. A thread
// that cannot start adds 1 to `startFailures` and leaves no queue, so a later
// call tries again.
void spawn_diagnostic_observer();
void spawn_diagnostic_observer(const ObserverStartSeams& seams);

}  // namespace pyrrox::routing_observer
