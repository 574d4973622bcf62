// The capture's bounded row store: at most 512 rows and 1 MiB of compact text
// in all and per row, one row per connection key, oldest first. Every call but
// `wait_capture_interval` is made with the capture lock held.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "foundation/json/value.h"
#include "services/kernel/live_capture/capture_state.h"

namespace pyrrox::diagnostic_live_capture {

using kernel_live_capture::LiveCapture;
using kernel_live_capture::LiveCaptureState;
using kernel_live_capture::LiveRoutingObservation;

inline constexpr std::size_t kMaxObservationRows = 512;
inline constexpr std::uint64_t kObservationBudgetBytes = 1'048'576;

// A copy of the oldest row with this connection key, or none.
std::optional<LiveRoutingObservation> find_observation_row(const LiveCaptureState& state, std::string_view key);

// A fresh row: the source, segment and key given, both seen times the time in
// the capture's form (none when it is no time), everything else unknown.
LiveRoutingObservation new_observation_row(std::string_view source, std::uint64_t segment_id, std::string_view key,
                                           std::string_view time_text);

// Upserts the row at the back: its earlier version goes first; a row over the
// budget is dropped, else the oldest rows are evicted until it fits. Each
// drop counts once in `dropped_records` and as "budget_exceeded".
void retain_observation_row(LiveCaptureState& state, LiveRoutingObservation row);

// Takes out the row with this key, if any; counts nothing.
void remove_observation_row(LiveCaptureState& state, std::string_view key);

// Appends the value form of each row of [first, last) to `list`, in order.
void observation_rows_to_values(std::deque<LiveRoutingObservation>::const_iterator first,
                                std::deque<LiveRoutingObservation>::const_iterator last, json::Value& list);

// The capture's pacing wait: at once when a stop was asked, else one wait of
// at most 900 ms on the completion condition (a notification ends it). Never
// takes the capture lock.
void wait_capture_interval(LiveCapture& capture);

}  // namespace pyrrox::diagnostic_live_capture
