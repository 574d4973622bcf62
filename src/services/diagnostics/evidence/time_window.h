// The time window of a record that describes an activity over time (a runtime
// attempt and its trace events): its explicit `startedAt` and `finishedAt`, else
// the earliest and latest of its events' `at` times. Times are RFC 3339 texts
// with an offset, read by the model's offset-keeping reader and compared as UTC
// instants (a leap second counts as the next minute's first instant). Nothing
// relates start and end: a `finishedAt` before the start is returned as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/timestamp.h"

namespace pyrrox::diagnostic_evidence {

struct RecordTimeWindow {
    std::optional<timestamp::Instant> start;
    std::optional<timestamp::Instant> end;

    bool operator==(const RecordTimeWindow&) const = default;
};

// One step of the walk over `events`: from `cursor`, skips every event that is
// not an object whose `at` reads as a timestamp and returns the time of the
// next usable one, leaving `cursor` just past it; nothing at the list's end.
std::optional<timestamp::Instant> next_event_time(const std::vector<json::Value>& events, std::size_t& cursor);

// Start: the record's `startedAt`, else the earliest event time. End: its
// `finishedAt`, else the latest event time, else the start. A record that is
// not an object has no explicit times; the events still count.
RecordTimeWindow compute_time_window_from_events(const json::Value& record, const std::vector<json::Value>& events);

// The start of the window over the record's own `events` (an array's elements,
// a single object as one event, nothing else).
std::optional<timestamp::Instant> record_start_time(const json::Value& record);

}  // namespace pyrrox::diagnostic_evidence
