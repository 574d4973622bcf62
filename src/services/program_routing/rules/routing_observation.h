// Routing observations: small structured records of what the program-routing
// work did and saw (a step, its outcome, the revisions, the control-API call,
// the port-owner check, the connection counts), kept for manual diagnostics.
// Any thread records one without ever waiting: the recorder checks and stamps
// it and puts it into one bounded in-process queue that a single observer
// drains. Until that queue is set up in the process, and whenever it is full
// or its observer is gone, observations are dropped and counted.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "foundation/json/value.h"

namespace pyrrox::program_routing {

inline constexpr std::size_t kRoutingObservationQueueSlots = 128;

struct RoutingObservation {
    // Set by the recorder; whatever the producer put here is overwritten.
    std::uint64_t sequence = 0;
    std::uint32_t producer_pid = 0;
    std::string observed_at;
    // The manual report scope current when it was recorded; not in the JSON form.
    std::uint64_t report_scope_generation = 0;

    std::string phase;  // 1 to 48 of [A-Za-z0-9._-], else "unknown_phase"
    std::string code;   // 1 to 96 of the same, else "invalid_code"
    std::optional<std::uint64_t> intent_revision;
    std::optional<std::uint64_t> saved_revision;
    std::optional<std::uint64_t> applied_saved_revision;
    std::optional<std::uint64_t> mode_revision;
    std::optional<std::uint64_t> confirmed_mode_revision;
    std::optional<bool> desired_enabled;
    std::optional<bool> confirmed_enabled;
    std::optional<std::string> observed_mode;  // tokens: a fixed text or "unknown"
    std::optional<std::uint16_t> http_status;
    std::optional<std::string> http_method;
    std::optional<std::string> api_endpoint;
    std::optional<std::string> api_purpose;
    std::optional<std::string> batch_key;  // "sha256:" and 64 lowercase hex digits, else removed
    std::optional<std::uint64_t> baseline_saved_revision;
    std::optional<std::uint32_t> round_remaining;
    std::optional<std::uint32_t> core_pid;
    std::optional<std::uint32_t> observed_owner_pid;
    std::optional<std::uint16_t> api_port;
    std::optional<std::string> owner_source;
    std::optional<bool> owner_confirmed;
    std::optional<bool> owner_conflict;
    std::optional<bool> owner_limited;
    std::optional<std::uint32_t> owner_status;
    std::optional<std::uint32_t> owner_rows;
    std::optional<std::uint32_t> owner_matches;
    std::optional<bool> content_ready;
    std::optional<std::uint32_t> content_stage;
    std::optional<std::uint32_t> rule_count;
    std::optional<std::uint32_t> frozen_flows;
    std::optional<std::uint32_t> selected_flows;
    std::optional<std::uint32_t> attempted_flows;
    std::optional<std::uint32_t> closed_flows;
    std::optional<std::uint32_t> skipped_flows;
    std::optional<std::uint32_t> pending_flows;
    std::optional<bool> limited;

    bool operator==(const RoutingObservation&) const = default;

    // The JSON object: `sequence`, `producerPid`, `observedAt`, `phase` and
    // `code` always, every optional field only when set; keys in byte order.
    json::Value to_value() const;
};

// Checks, stamps and queues an observation without waiting; never fails. The
// outcome shows only in the counters.
void record_routing_observation(RoutingObservation observation);

// The short reason word of a failure of the hot application, chosen by exact
// match of its code ("hot-operation-limited" for any other code).
std::string_view hot_error_reason(std::string_view error_code);

// Records a failure of the hot application as phase "hot-error" with its
// reason word and no other field. The GUI's program-routing commands call it too.
void observe_hot_error(std::string_view error_code);

// The recorder's counters over the life of the process.
struct RoutingObserverCounters {
    std::uint64_t sequence = 0;         // the last sequence number handed out
    std::uint64_t accepted_events = 0;  // queued
    std::uint64_t dropped_events = 0;   // no queue yet, queue full, or its observer gone
    std::uint64_t invalid_codes = 0;    // phase or code replaced, or batch key removed
    std::uint64_t start_failures = 0;   // failed starts of the observer thread (counted by its start)
};
RoutingObserverCounters routing_observer_counters();

class RoutingObservationQueue;

// The observer's end of the queue. Dropping it closes the queue: later
// observations are dropped and counted. A queue that never became the
// process's ends with its receiving end.
class RoutingObservationReceiver {
public:
    RoutingObservationReceiver(RoutingObservationReceiver&& other) noexcept;
    RoutingObservationReceiver& operator=(RoutingObservationReceiver&&) = delete;
    RoutingObservationReceiver(const RoutingObservationReceiver&) = delete;
    ~RoutingObservationReceiver();

    // The oldest queued observation, nothing when the queue is empty.
    std::optional<RoutingObservation> try_receive();
    // The same, waiting at most `limit` for a recorder to queue one, or
    // until `stop` is asked for.
    std::optional<RoutingObservation> receive_within(std::chrono::nanoseconds limit, std::stop_token stop = {});

    // Made by create_routing_observation_queue, the one place a queue is made.
    explicit RoutingObservationReceiver(std::shared_ptr<RoutingObservationQueue> queue) : queue_(std::move(queue)) {}

private:
    std::shared_ptr<RoutingObservationQueue> queue_;
};

// A queue of 128 slots that is not yet the process's, with its receiving end.
struct NewRoutingObservationQueue {
    std::shared_ptr<RoutingObservationQueue> queue;
    RoutingObservationReceiver receiver;
};
NewRoutingObservationQueue create_routing_observation_queue();

// Makes `queue` the process's queue for the rest of its life, once: false,
// changing nothing, when one was set before (`queue` then stays private to
// its receiver).
bool publish_routing_observation_queue(const std::shared_ptr<RoutingObservationQueue>& queue);

// Whether the process's queue is set up.
bool routing_observation_queue_published();

// Sets up the process's observation queue and hands out its one receiving
// end; nothing when the queue was set up before (once per process).
std::optional<RoutingObservationReceiver> open_routing_observation_queue();

}  // namespace pyrrox::program_routing
