/*
 * Holds the rows within a limit on count and one on bytes, with at most one row per connection key
 * when they enter through retain_observation_row. New and updated rows go to the back and eviction
 * takes the front, so the row left untouched longest goes first. The byte total must equal the sum
 * of the sizes stored in the rows. The functions that work on the state take no lock themselves.
 */
#include "services/diagnostics/live_capture/observation_store.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "services/diagnostics/live_capture/observation_forms.h"

namespace pyrrox::diagnostic_live_capture {
namespace {

constexpr std::chrono::milliseconds kCaptureInterval{900};

// Both steps belong together: the count tells how many records were lost, and the noted limitation
// makes the status of a capture that has not stopped "limited".
void count_budget_drop(LiveCaptureState& state) {
    kernel_live_capture::saturating_add(state.dropped_records);
    kernel_live_capture::note_capture_limitation(state, "budget_exceeded");
}

// The total is unsigned, so the subtraction is capped: releasing 50 from 30 gives 0 instead of
// wrapping round.
void release_bytes(LiveCaptureState& state, std::uint64_t size) {
    state.retained_bytes -= std::min(state.retained_bytes, size);
}

}  // namespace

// Returns a copy, so changes to it reach the store only when the row is retained again.
std::optional<LiveRoutingObservation> find_observation_row(const LiveCaptureState& state, std::string_view key) {
    for (const auto& row : state.rows) {
        if (row.connection_key == key) return row;
    }
    return std::nullopt;
}

LiveRoutingObservation new_observation_row(std::string_view source, std::uint64_t segment_id, std::string_view key,
                                           std::string_view time_text) {
    LiveRoutingObservation row;
    row.source = std::string(source);
    row.segment_id = segment_id;
    row.connection_key = std::string(key);
    row.first_seen_at = kernel_live_capture::normalize_rfc3339_text(time_text);
    row.last_seen_at = row.first_seen_at;
    return row;
}

void retain_observation_row(LiveCaptureState& state, LiveRoutingObservation row) {
    // The earlier row with this key goes first, so its bytes do not count against the new one, and
    // its replacement is not counted as a drop.
    remove_observation_row(state, row.connection_key);
    const std::uint64_t size = observation_compact_text(row).size();
    // Tested before the eviction loop, which would otherwise empty the store for a row that can
    // never fit.
    if (size > kObservationBudgetBytes) {
        count_budget_drop(state);
        return;
    }
    // With a budget of 1000, 900 bytes held and a new row of 200, evicting a front row of 150
    // leaves 750, and 950 then fits. Each evicted row is counted.
    while (!state.rows.empty() &&
           (state.rows.size() >= kMaxObservationRows || state.retained_bytes + size > kObservationBudgetBytes)) {
        release_bytes(state, state.rows.front().retained_size);
        state.rows.pop_front();
        count_budget_drop(state);
    }
    // Stored with the row so that its later removal releases exactly what was added here.
    row.retained_size = size;
    state.retained_bytes += size;
    state.rows.push_back(std::move(row));
}

void remove_observation_row(LiveCaptureState& state, std::string_view key) {
    auto found = std::find_if(state.rows.begin(), state.rows.end(),
                              [&](const LiveRoutingObservation& row) { return row.connection_key == key; });
    if (found == state.rows.end()) return;
    release_bytes(state, found->retained_size);
    state.rows.erase(found);
}

void observation_rows_to_values(std::deque<LiveRoutingObservation>::const_iterator first,
                                std::deque<LiveRoutingObservation>::const_iterator last, json::Value& list) {
    if (!list.is_array()) list = json::Value::array();
    for (; first != last; ++first) list.push_back(observation_to_value(*first));
}

void wait_capture_interval(LiveCapture& capture) {
    std::unique_lock lock(capture.completion_lock);
    // A stop already requested skips the wait. The wait itself has no condition, so it may end
    // before the interval on a notification or spuriously, and the caller has to test for a stop
    // again.
    if (capture.stop_requested.load()) return;
    capture.completion.wait_for(lock, kCaptureInterval);
}

}  // namespace pyrrox::diagnostic_live_capture
