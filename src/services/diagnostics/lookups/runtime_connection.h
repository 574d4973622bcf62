// Two questions the runner and the recovery checks ask of a run's JSON: does a
// runtime snapshot show a connected runtime with an active session, and which
// probe targets failed because a DNS lookup found no record.
#pragma once

#include <optional>
#include <span>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_lookups {

// An object whose `runtimeStatus` is a string equal to "connected" ignoring
// ASCII case and whose `sessionActive` is the value true.
bool is_runtime_connected(const json::Value& snapshot);

// The records not looked at yet; each step moves past what it looked at.
using RecordCursor = std::span<const json::Value>;
// The elements of an array; nothing for any other value.
RecordCursor array_cursor(const json::Value& list);

// The next record that is an object whose string `error`, ASCII lower-cased,
// holds "11004", "no such host", "dns error" or "failed to lookup address
// information", as {"error": <as written>, "key": <its string key or
// "unknown">}; none once the records run out.
std::optional<json::Value> next_dns_no_record_target(RecordCursor& cursor);

}  // namespace pyrrox::diagnostic_lookups
