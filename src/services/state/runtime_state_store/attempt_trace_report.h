// The attempt trace as diagnostic reports carry it: the summary and the
// attempts rebuilt from a bounded tail of the history, as one JSON value.
#pragma once

#include <cstdint>

#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

inline constexpr std::uint64_t kHistoryReadLimitBytes = 4194304;
inline constexpr std::size_t kHistoryEventsPerAttempt = 128;
inline constexpr std::size_t kHistoryAttemptsKept = 32;

// Takes the trace writer mutex (failing at once when it is poisoned) and loads.
Result<json::Value> snapshot_runtime_attempt_trace();

// The load itself, for a caller that holds the trace writer mutex: the
// summary's value form with `attempts` (at most 32, oldest first),
// `historyCount`, `historyEventsTruncated`, `historyMalformedLineCount`,
// `historyReadLimitBytes`, `historySource` and `historyTruncated`. Only the
// last 4194304 bytes of the history are read; lines that cannot be used are
// counted, never fatal.
Result<json::Value> load_runtime_attempt_trace();

}  // namespace pyrrox::runtime_state_store
