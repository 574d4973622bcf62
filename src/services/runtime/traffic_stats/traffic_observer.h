// The traffic observer: carries traffic observations of one process into
// manual diagnostics without ever slowing their producers. A submission stamps
// the observation and offers it to a queue of 64 without waiting; the thread
// "pyrrox-traffic-observer" keeps the latest 24 in a ring the diagnostics
// report reads, records bound observations as manual-diagnostics events and,
// while a validation test case is active, turns each totals sample into a
// passive poll of the kernel's connection list. Every outcome is counted.
//
// One observer per process (`process_traffic_observer`); tests make observers
// of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/bounded_channel.h"
#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/poisonable_mutex.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/runtime/traffic_stats/traffic_observation.h"

namespace pyrrox::traffic_stats {

inline constexpr std::size_t kTrafficObservationQueueSlots = 64;
inline constexpr std::size_t kTrafficObservationRingEntries = 24;
inline constexpr const char* kTrafficObserverThreadName = "pyrrox-traffic-observer";
inline constexpr const char* kTrafficObservationMessage = "Bounded traffic observation";
inline constexpr const char* kTrafficObserverUserAgent = "pyrrox-desktop-traffic-observer/1";
// The connection list's body is read up to this size (one byte more refuses it).
inline constexpr std::uint64_t kControlApiBodyLimit = 2 * 1024 * 1024;

// The counters as read at one moment; they only ever grow.
struct TrafficObserverCounters {
    std::uint64_t accepted = 0;
    std::uint64_t completed = 0;
    std::uint64_t queue_full = 0;
    std::uint64_t disconnected = 0;
    std::uint64_t not_started = 0;
    std::uint64_t start_failed = 0;
    std::uint64_t unbound = 0;
    std::uint64_t scope_rejected = 0;
    std::uint64_t write_failed = 0;
    std::uint64_t validation_polled = 0;
    std::uint64_t validation_poll_failed = 0;
    std::uint64_t panicked = 0;
    std::uint64_t ring_dropped = 0;
    bool in_flight = false;

    bool operator==(const TrafficObserverCounters&) const = default;
};

struct TrafficObservationRingEntry {
    std::optional<manual_diagnostics::ManualDiagnosticBinding> binding;
    json::Value details;
};

// The ring and its lock, which the diagnostics report holds while it reads;
// the observer only ever tries it.
struct TrafficObservationRing {
    PoisonableMutex mutex;
    std::deque<TrafficObservationRingEntry> entries;
};

class TrafficObserver {
public:
    // `clock` stamps submissions and times the refresh of the manual-diagnostics state.
    explicit TrafficObserver(const Clock& clock = system_clock());
    // Lets its thread end (it drains what is queued first).
    ~TrafficObserver();
    TrafficObserver(const TrafficObserver&) = delete;
    TrafficObserver& operator=(const TrafficObserver&) = delete;

    // Starts the observer once; returns at once when it runs or another start
    // is under way. A failed start is counted and tried again by the next call.
    void spawn();
    // Never blocks, never fails: every loss is counted.
    void submit(TrafficObservation observation);

    TrafficObserverCounters counters() const;
    TrafficObservationRing& ring();
    // A copy of the ring, oldest first (waits for its lock; empty when broken).
    std::vector<TrafficObservationRingEntry> ring_entries();
    // A copy of the ring from one attempt at its lock, never waiting: nothing
    // while another thread holds it or when it is broken.
    std::optional<std::vector<TrafficObservationRingEntry>> try_ring_entries();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

// The process's observer, alive to the end of the process.
TrafficObserver& process_traffic_observer();

void spawn_traffic_observer();
void submit_traffic_observation(TrafficObservation observation);

// The observer thread's body: handles elements until every sender has gone.
void run_traffic_observer(TrafficObserver::Core& core, BoundedReceiver<QueuedTrafficObservation> receiver);

// The kernel's connection list as parsed JSON; nothing when the secret cannot
// be read, the request fails, the status is not 2xx, or the body is larger
// than 2 MiB or no JSON.
std::optional<json::Value> fetch_kernel_connection_list();

}  // namespace pyrrox::traffic_stats
