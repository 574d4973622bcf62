// The one per-process state of routing observation: what the recorder uses
// (the queue, the sequence, the report scope generation it stamps, its
// counters) and what the observer that drains the queue keeps (the report
// scope it is bound to, the generations it hands out, the recent history and
// its own counters). The recorder reads and bumps its part without locks; the
// observer's scope and history sit behind locks that break when a holder fails
// while holding them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/guarded_value.h"
#include "services/program_routing/rules/routing_observation.h"

namespace pyrrox::program_routing {

inline constexpr std::size_t kRoutingObservationHistoryLimit = 64;

// The manual report the observer is bound to, and the generation it got.
struct ReportScopeSlot {
    std::string report_id;
    std::string started_at;
    std::uint64_t generation = 0;
};

struct RoutingObserverState {
    // The recorder's part.
    std::atomic<RoutingObservationQueue*> queue{nullptr};
    std::atomic<std::uint64_t> sequence{0};
    // The generation of the bound report scope, 0 while none is bound: written
    // under the scope lock, read by the recorder without it.
    std::atomic<std::uint64_t> report_scope_generation{0};
    std::atomic<std::uint64_t> accepted_events{0};
    std::atomic<std::uint64_t> dropped_events{0};
    std::atomic<std::uint64_t> invalid_codes{0};
    std::atomic<std::uint64_t> start_failures{0};

    // The observer's part. The scope lock is also taken by whoever exports
    // the observations for the bound report.
    GuardedValue<std::optional<ReportScopeSlot>> scope;
    std::atomic<std::uint64_t> generation_counter{0};  // the first binding gets 1
    // The most recent observations taken off the queue, oldest first.
    GuardedValue<std::vector<RoutingObservation>> history;
    std::atomic<std::uint64_t> processed_events{0};
    std::atomic<std::uint64_t> completed_events{0};
    std::atomic<std::uint64_t> evicted_events{0};
    std::atomic<std::uint64_t> report_persisted_events{0};
    std::atomic<std::uint64_t> report_skipped_events{0};
    std::atomic<std::uint64_t> report_unbound_events{0};
    std::atomic<std::uint64_t> report_stale_events{0};
    std::atomic<std::uint64_t> report_write_failures{0};
    std::atomic<std::uint64_t> report_scope_failures{0};
};

// The process's state: made on first use, never destroyed (threads that
// record or observe may run while the process's exit runs).
RoutingObserverState& routing_observer_state();

}  // namespace pyrrox::program_routing
