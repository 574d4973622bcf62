// The session operation log: the steps of the account session's operations
// (sign-in, sign-up, device login, sign-out, session reuse, synchronisation,
// commit) as short structured records, the newest 128 of them, in memory only.
//
// It is the boundary that keeps secrets out of diagnostic reports. A step
// comes in as a line, a stage word followed by key=value words; only the
// known operations and stages are kept, and of the words only the keys of a
// fixed table whose values pass that key's strict check. Everything else (a
// URL, a token, an identifier, the service's message, an error text) is
// dropped, and the keys `error` and `message` end the scan, so the free text
// the callers place after them is never looked at.
//
// Recording never waits and never fails: the log's lock is only ever tried,
// by writers and by the reader. A writer that meets it held (or broken)
// drops its record and counts it in an atomic counter outside the lock; the
// reader answers that it could not read.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "foundation/json/value.h"

namespace pyrrox::session_trace {

// The most records the log keeps; the oldest goes (uncounted) for a newer one.
inline constexpr std::size_t kSessionOperationLogCapacity = 128;
// The detail's words looked at: the stage and 32 after it.
inline constexpr std::size_t kSessionDetailWordsAfterStage = 32;

struct SessionOperationRecord {
    std::string at;         // RFC 3339 UTC, "+00:00", 0, 3, 6 or 9 fraction digits
    json::Value fields;     // an object of the kept key=value words, keys sorted
    std::string operation;  // one of the seven known operations
    std::string stage;      // one of the 22 known stages

    bool operator==(const SessionOperationRecord&) const = default;
    // {"at","fields","operation","stage"}, in this order.
    json::Value to_value() const;
};

// The record a step makes, or nothing for an unknown operation, a detail
// without a word or an unknown stage. `at` is the time written into it.
std::optional<SessionOperationRecord> make_session_operation_record(std::string_view operation,
                                                                    std::string_view detail,
                                                                    std::chrono::system_clock::time_point at);

// What a read of the log copies while it holds the lock.
struct SessionOperationLogCopy {
    std::vector<SessionOperationRecord> records;  // oldest first
    std::uint64_t dropped = 0;
};

class SessionOperationLog {
public:
    explicit SessionOperationLog(const Clock& clock = system_clock()) : clock_(&clock) {}
    SessionOperationLog(const SessionOperationLog&) = delete;
    SessionOperationLog& operator=(const SessionOperationLog&) = delete;

    // One step of a session operation: `detail` is a stage word, optionally
    // followed by key=value words ("done authFrom=none sessionAvailable=false").
    // Never fails and never waits: a busy or broken lock drops the record and
    // counts it.
    void record(std::string_view operation, std::string_view detail);

    // The records and the dropped count, or nothing when the lock is held
    // elsewhere or broken. Never waits.
    std::optional<SessionOperationLogCopy> try_copy();

    // Records that could not be stored since the log was made.
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // For tests: the log's lock, taken and held by the caller (waiting for
    // it), so that a test can show what a writer and a reader do when they
    // meet it held, or break it by failing while holding it.
    using Held = GuardedValue<std::deque<SessionOperationRecord>>::Access;
    std::optional<Held> hold_lock_for_test() { return records_.lock(); }

private:
    const Clock* clock_;
    GuardedValue<std::deque<SessionOperationRecord>> records_;
    std::atomic<std::uint64_t> dropped_{0};
};

// The process's log: empty at start, never written to disk.
SessionOperationLog& process_session_operation_log();

// Record a step in the process's log. `log_session_step` is the same under
// the name several commands call it by.
void record_session_operation(std::string_view operation, std::string_view detail);
void log_session_step(std::string_view operation, std::string_view detail);

}  // namespace pyrrox::session_trace
