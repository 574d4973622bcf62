#include "services/program_routing/rules/routing_observation.h"

#include <array>
#include <condition_variable>
#include <stop_token>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <string_view>
#include <utility>

#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/program_routing/rules/routing_observer_state.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing {

// A bounded multi-producer queue of pre-allocated slots (each slot carries the
// position it expects next, so producers claim slots with one compare-and-swap
// and a full queue fails a send at once), with one consumer.
class RoutingObservationQueue {
public:
    RoutingObservationQueue() {
        for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i].position.store(i, std::memory_order_relaxed);
    }

    bool try_send(RoutingObservation& observation) {
        if (closed_.load(std::memory_order_acquire)) return false;
        std::size_t at = enqueue_.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &cells_[at % cells_.size()];
            const std::size_t expected = cell->position.load(std::memory_order_acquire);
            if (expected == at) {
                if (enqueue_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) break;
            } else if (expected < at) {
                return false;  // the slot still holds an observation one round older: full
            } else {
                at = enqueue_.load(std::memory_order_relaxed);
            }
        }
        cell->observation = std::move(observation);
        cell->position.store(at + 1, std::memory_order_release);
        // Without the waiter's lock: a wake-up lost in the gap before it
        // waits costs it no more than its own time limit.
        ready_.notify_one();
        return true;
    }

    std::optional<RoutingObservation> try_receive() {
        std::size_t at = dequeue_.load(std::memory_order_relaxed);
        Cell* cell = nullptr;
        for (;;) {
            cell = &cells_[at % cells_.size()];
            const std::size_t expected = cell->position.load(std::memory_order_acquire);
            if (expected == at + 1) {
                if (dequeue_.compare_exchange_weak(at, at + 1, std::memory_order_relaxed)) break;
            } else if (expected < at + 1) {
                return std::nullopt;
            } else {
                at = dequeue_.load(std::memory_order_relaxed);
            }
        }
        std::optional<RoutingObservation> out(std::move(cell->observation));
        cell->position.store(at + cells_.size(), std::memory_order_release);
        return out;
    }

    std::optional<RoutingObservation> receive_within(std::chrono::nanoseconds limit, std::stop_token stop) {
        if (auto got = try_receive()) return got;
        std::unique_lock lock(wait_mutex_);
        ready_.wait_for(lock, stop, limit, [&] {
            const std::size_t at = dequeue_.load(std::memory_order_relaxed);
            return cells_[at % cells_.size()].position.load(std::memory_order_acquire) == at + 1;
        });
        return try_receive();
    }

    void close() { closed_.store(true, std::memory_order_release); }

private:
    struct Cell {
        std::atomic<std::size_t> position{0};
        RoutingObservation observation;
    };
    std::array<Cell, kRoutingObservationQueueSlots> cells_;
    alignas(64) std::atomic<std::size_t> enqueue_{0};
    alignas(64) std::atomic<std::size_t> dequeue_{0};
    std::atomic<bool> closed_{false};
    std::mutex wait_mutex_;
    std::condition_variable_any ready_;
};

namespace {

bool is_token_text(std::string_view text, std::size_t longest) {
    if (text.empty() || text.size() > longest) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void keep_known_token(std::optional<std::string>& token, std::initializer_list<std::string_view> known) {
    if (!token) return;
    for (std::string_view k : known) {
        if (*token == k) return;
    }
    *token = "unknown";
}

bool is_batch_key(std::string_view key) {
    constexpr std::string_view kPrefix = "sha256:";
    if (key.size() != kPrefix.size() + 64 || !key.starts_with(kPrefix)) return false;
    for (char c : key.substr(kPrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Replaces what is not one of the allowed forms; whether a phase, code or
// batch key had to go.
bool normalize(RoutingObservation& o) {
    bool invalid = false;
    if (!is_token_text(o.phase, 48)) {
        o.phase = "unknown_phase";
        invalid = true;
    }
    if (!is_token_text(o.code, 96)) {
        o.code = "invalid_code";
        invalid = true;
    }
    keep_known_token(o.http_method, {"GET", "PATCH", "DELETE"});
    keep_known_token(o.api_endpoint, {"configs", "connections", "connection-id"});
    keep_known_token(o.api_purpose, {"rule-freeze", "mode-observe", "mode-confirm", "toggle-freeze",
                                     "rule-rebuild-mode", "toggle-cleanup-mode", "rule-rebuild-verify",
                                     "toggle-cleanup-verify", "rule-rebuild-snapshot"});
    keep_known_token(o.observed_mode, {"rule", "global", "program_on", "program_off"});
    keep_known_token(o.owner_source, {"table2-ipv4-ipv6", "socket-owner-pid", "ipv4-owner-pid-all",
                                      "socket-owner-pid+listener", "socket-owner-pid+same-core"});
    if (o.batch_key && !is_batch_key(*o.batch_key)) {
        o.batch_key.reset();
        invalid = true;
    }
    return invalid;
}

template <class T>
void put(json::Value& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

}  // namespace

json::Value RoutingObservation::to_value() const {
    json::Value out = json::Value::object();
    out["sequence"] = sequence;
    out["producerPid"] = producer_pid;
    out["observedAt"] = observed_at;
    out["phase"] = phase;
    out["code"] = code;
    put(out, "intentRevision", intent_revision);
    put(out, "savedRevision", saved_revision);
    put(out, "appliedSavedRevision", applied_saved_revision);
    put(out, "modeRevision", mode_revision);
    put(out, "confirmedModeRevision", confirmed_mode_revision);
    put(out, "desiredEnabled", desired_enabled);
    put(out, "confirmedEnabled", confirmed_enabled);
    put(out, "observedMode", observed_mode);
    put(out, "httpStatus", http_status);
    put(out, "httpMethod", http_method);
    put(out, "apiEndpoint", api_endpoint);
    put(out, "apiPurpose", api_purpose);
    put(out, "batchKey", batch_key);
    put(out, "baselineSavedRevision", baseline_saved_revision);
    put(out, "roundRemaining", round_remaining);
    put(out, "corePid", core_pid);
    put(out, "observedOwnerPid", observed_owner_pid);
    put(out, "apiPort", api_port);
    put(out, "ownerSource", owner_source);
    put(out, "ownerConfirmed", owner_confirmed);
    put(out, "ownerConflict", owner_conflict);
    put(out, "ownerLimited", owner_limited);
    put(out, "ownerStatus", owner_status);
    put(out, "ownerRows", owner_rows);
    put(out, "ownerMatches", owner_matches);
    put(out, "contentReady", content_ready);
    put(out, "contentStage", content_stage);
    put(out, "ruleCount", rule_count);
    put(out, "frozenFlows", frozen_flows);
    put(out, "selectedFlows", selected_flows);
    put(out, "attemptedFlows", attempted_flows);
    put(out, "closedFlows", closed_flows);
    put(out, "skippedFlows", skipped_flows);
    put(out, "pendingFlows", pending_flows);
    put(out, "limited", limited);
    return out;
}

std::string_view hot_error_reason(std::string_view error_code) {
    namespace code = program_rules_code;
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kReasons = {{
        {code::mode_unknown.reason(), "mode-operation-limited"},
        {code::context_changed.reason(), "context-superseded"},
        {code::worker_start_failed.reason(), "worker-start-limited"},
        {code::old_flow_cleanup_limited.reason(), "flow-cleanup-limited"},
        {code::owner_observation_limited.reason(), "api-owner-limited"},
        {code::old_flow_snapshot_limited.reason(), "flow-capture-limited"},
    }};
    for (const auto& [error, reason] : kReasons) {
        if (error == error_code) return reason;
    }
    return "hot-operation-limited";
}

void observe_hot_error(std::string_view error_code) {
    RoutingObservation observation;
    observation.phase = "hot-error";
    observation.code = std::string(hot_error_reason(error_code));
    record_routing_observation(std::move(observation));
}

void record_routing_observation(RoutingObservation observation) {
    RoutingObserverState& state = routing_observer_state();
    RoutingObservationQueue* queue = state.queue.load(std::memory_order_acquire);
    if (queue == nullptr) {
        state.dropped_events.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Numbered before anything can drop it, so gaps in the numbers show losses.
    observation.sequence = state.sequence.fetch_add(1, std::memory_order_relaxed) + 1;
    observation.producer_pid = platform::current_process_id();
    observation.observed_at = timestamp::utc_now_text();
    observation.report_scope_generation = state.report_scope_generation.load(std::memory_order_relaxed);
    if (normalize(observation)) state.invalid_codes.fetch_add(1, std::memory_order_relaxed);
    if (queue->try_send(observation)) {
        state.accepted_events.fetch_add(1, std::memory_order_relaxed);
    } else {
        state.dropped_events.fetch_add(1, std::memory_order_relaxed);
    }
}

RoutingObserverCounters routing_observer_counters() {
    RoutingObserverState& state = routing_observer_state();
    return {state.sequence.load(std::memory_order_relaxed), state.accepted_events.load(std::memory_order_relaxed),
            state.dropped_events.load(std::memory_order_relaxed),
            state.invalid_codes.load(std::memory_order_relaxed),
            state.start_failures.load(std::memory_order_relaxed)};
}

RoutingObservationReceiver::RoutingObservationReceiver(RoutingObservationReceiver&& other) noexcept
    : queue_(std::move(other.queue_)) {}

RoutingObservationReceiver::~RoutingObservationReceiver() {
    if (queue_ != nullptr) queue_->close();
}

std::optional<RoutingObservation> RoutingObservationReceiver::try_receive() { return queue_->try_receive(); }

std::optional<RoutingObservation> RoutingObservationReceiver::receive_within(std::chrono::nanoseconds limit,
                                                                           std::stop_token stop) {
    return queue_->receive_within(limit, std::move(stop));
}

RoutingObserverState& routing_observer_state() {
    static RoutingObserverState* const state = new RoutingObserverState();
    return *state;
}

NewRoutingObservationQueue create_routing_observation_queue() {
    auto queue = std::make_shared<RoutingObservationQueue>();
    return NewRoutingObservationQueue{queue, RoutingObservationReceiver(queue)};
}

bool publish_routing_observation_queue(const std::shared_ptr<RoutingObservationQueue>& queue) {
    RoutingObserverState& state = routing_observer_state();
    // The process keeps a reference for good: recorders may hold the queue at
    // any moment. Held by a static, so a leak checker sees it kept, not lost.
    static std::atomic<std::shared_ptr<RoutingObservationQueue>*> kept_reference{nullptr};
    auto* kept = new std::shared_ptr<RoutingObservationQueue>(queue);
    RoutingObservationQueue* expected = nullptr;
    if (!state.queue.compare_exchange_strong(expected, kept->get(), std::memory_order_acq_rel)) {
        delete kept;
        return false;
    }
    kept_reference.store(kept, std::memory_order_release);
    return true;
}

bool routing_observation_queue_published() {
    return routing_observer_state().queue.load(std::memory_order_acquire) != nullptr;
}

std::optional<RoutingObservationReceiver> open_routing_observation_queue() {
    if (routing_observation_queue_published()) return std::nullopt;
    NewRoutingObservationQueue created = create_routing_observation_queue();
    if (!publish_routing_observation_queue(created.queue)) return std::nullopt;
    return std::move(created.receiver);
}

}  // namespace pyrrox::program_routing
