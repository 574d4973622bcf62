// One event recorded into the session: the cheap active check every reporter
// asks first, the event built (time stamp, redacted details), the persist step
// that appends it under the session locks, and the push rule that keeps the
// list within 4000 events.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::size_t kMaxSessionEvents = 4000;
inline constexpr std::size_t kTrimmedEvents = 400;
inline constexpr std::uint64_t kActiveCheckEveryMs = 2000;

// Events this process dropped: trimmed by the push rule, not queued, or not
// written while a session may be recording (a lock given up on, a copy that
// could not be read or written, a poisoned recorder).
std::atomic<std::uint64_t>& manual_event_drop_count();

// "manual.start", "validation.build" and every "validation.case." key.
bool is_protected_event_key(std::string_view key);

// The event as every path builds it: `at` now, in 100 ns steps; the key and
// the message through the free-text redaction a report applies to them
// (`redact_free_text`, default mode), the details through `redact_json_secrets`.
ManualDiagnosticEvent build_manual_diagnostic_event(std::string_view key, std::string message,
                                                    const json::Value& details, const Clock& clock = system_clock());

// A set flag answers at once; otherwise the disk is read at most once per
// 2000 ms (claimed by exchanging the check time), and false in between.
bool is_manual_diagnostics_active(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// Builds and persists an event while a session records; nothing otherwise.
// Never fails toward the caller: an event it could not write is counted.
void record_manual_diagnostic_event(std::string_view key, std::string message, const json::Value& details,
                                    const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The same, with its answer: true when the event is in the session, false
// when no session records (as far as this process can tell), or why the
// event was not written (counted as dropped). After a failed write the
// active check may answer without the disk for up to 2000 ms; such an
// answer is a failure too, never a false "not recording".
Result<bool> try_record_manual_diagnostic_event(std::string_view key, std::string message, const json::Value& details,
                                                const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The event appended to the session on disk: true when it was written. Every
// other outcome (a poisoned recorder aside) clears the active flag. A fault
// thrown inside is caught and loses the event; it leaves the recorder
// poisoned, so every later persist of the process answers false at once.
bool persist_manual_diagnostic_event(ManualDiagnosticEvent event, Sleeper& sleeper = real_sleeper());

// The same, with its answer: true written, false no session on disk, or the
// failure's text. A failure adds 1 to the drop count; the event is then in
// neither the session nor this process's cached copy of it.
Result<bool> try_persist_manual_diagnostic_event(ManualDiagnosticEvent event, Sleeper& sleeper = real_sleeper());

// Appends by the push rule: at 4000 events the oldest unprotected one and the
// unprotected ones after it go, 400 in all (only the oldest event when all
// are protected), and the drop count rises by as many.
void push_manual_diagnostic_event(ManualDiagnosticSession& session, ManualDiagnosticEvent event);

}  // namespace pyrrox::manual_diagnostics::store
