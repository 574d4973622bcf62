// The asynchronous event writer: an event is built at once and queued (128
// messages); one detached thread, "pyrrox-manual-diagnostics-events",
// persists the queue in order. A full queue drops and counts the event, or
// writes it on the caller's thread when the caller asked for that; a writer
// that ended leaves every later emit synchronous. A flush proves that every
// event queued before it was handled.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/bounded_channel.h"
#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/one_answer.h"
#include "services/recording/manual_diagnostics/session_records.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics::store {

inline constexpr std::size_t kEventQueueSlots = 128;
inline constexpr std::size_t kWriterStackBytes = 2 * 1024 * 1024;
inline constexpr const char* kEventWriterThreadName = "pyrrox-manual-diagnostics-events";
inline constexpr std::chrono::seconds kFlushBudget{5};
inline constexpr std::chrono::milliseconds kFlushRetry{10};

struct FlushRequest {
    AnswerSender<bool> acknowledge;
};
using ManualDiagnosticWriterMessage = std::variant<ManualDiagnosticEvent, FlushRequest>;
using EventQueueSender = BoundedSender<ManualDiagnosticWriterMessage>;
using EventQueueReceiver = BoundedReceiver<ManualDiagnosticWriterMessage>;

// Never fails toward the caller, from any thread, recording or not.
void emit_manual_diagnostic_event(std::string_view key, const std::string& message, const json::Value& details,
                                  bool sync_when_queue_full, const Clock& clock = system_clock());

// A sender of the one queue, the writer started on first use.
// "failed to lock asynchronous manual diagnostic writer", or
// "start asynchronous manual diagnostic writer failed: {error}".
Result<EventQueueSender> spawn_manual_diagnostic_event_writer();

// The writer thread's body: each message handled on its own until every
// sending end has gone.
void run_manual_diagnostic_event_writer(EventQueueReceiver receiver);

// Waits, 5 s at most on `clock`, until the writer handled everything queued
// before this call; at once when no writer was started.
Result<void> flush_manual_diagnostic_events(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// For tests: the writer thread hands each event to `persist` while this lives
// (a hold, or a fault that ends the writer), then to the persist step again.
class ScopedWriterPersist {
public:
    explicit ScopedWriterPersist(std::function<void(ManualDiagnosticEvent)> persist);
    ~ScopedWriterPersist();
    ScopedWriterPersist(const ScopedWriterPersist&) = delete;
    ScopedWriterPersist& operator=(const ScopedWriterPersist&) = delete;
};

}  // namespace pyrrox::manual_diagnostics::store
