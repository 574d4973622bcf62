// Allow-list projections of observation documents. Whatever crosses a process
// boundary (the files of the observation exchange, which other local programs
// can write) is rebuilt from scratch on the way out and again on the way in:
// only listed keys, only with their JSON type, listed texts only, at most 64
// events. Nothing a source holds makes a projection fail.
#pragma once

#include <initializer_list>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::routing_observer {

inline constexpr std::size_t kMaxProjectedEvents = 64;

// Copies each of `keys` whose value in `source` is a non-negative integer.
void copy_unsigned_fields(const json::Value& source, json::Value& out, std::initializer_list<std::string_view> keys);
// Copies each of `keys` whose value is a boolean.
void copy_bool_fields(const json::Value& source, json::Value& out, std::initializer_list<std::string_view> keys);
// Copies `key` when its value is one of `allowed`; writes "unknown" for any
// other text, nothing for a missing key or a value that is no text.
void copy_enum_field(const json::Value& source, json::Value& out, std::string_view key,
                     std::initializer_list<std::string_view> allowed);

// The observer section as it may be exported: 20 counters, 5 flags, the
// status, at most 64 projected events, `projectionTruncated`,
// `projectionLimited` (an event's phase or code outside the lists) and the two
// scope texts.
json::Value project_observation_report(const json::Value& source);

// The owner snapshot as it may be exported: pid, port, the three verdict
// flags, the source and the three evidence objects, `snapshotKnown` and
// `evidenceRole`. A null source gives just the last two.
json::Value project_owner_snapshot(const json::Value& source);

}  // namespace pyrrox::routing_observer
