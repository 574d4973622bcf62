/*
 * Moves event persistence off the reporting thread through a bounded queue with one writer thread.
 * Emitting starts the writer on first use and falls back to the caller's thread when the writer
 * cannot be started or has gone. Flush requests travel through the same queue as events, so an
 * acknowledgement follows the handling of what was queued ahead of it.
 */
#include "services/recording/manual_diagnostics/event_writer.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "foundation/poisonable_mutex.h"
#include "foundation/thread.h"
#include "services/recording/manual_diagnostics/event_recording.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

constexpr std::string_view kWriterLockFailed = "failed to lock asynchronous manual diagnostic writer";

// Holds the queue's sender from the first successful start to the process's
// end, also after the writer thread ended; never destroyed.
struct WriterSlot {
    PoisonableMutex mutex;
    std::optional<EventQueueSender> sender;
};
WriterSlot& writer_slot() {
    static auto* slot = new WriterSlot;
    return *slot;
}

struct PersistOverride {
    std::mutex mutex;
    std::function<void(ManualDiagnosticEvent)> persist;
};
PersistOverride& persist_override() {
    static auto* replaced = new PersistOverride;
    return *replaced;
}

void writer_persist(ManualDiagnosticEvent event) {
    std::function<void(ManualDiagnosticEvent)> replaced;
    {
        // The function is copied under the lock and called outside it, so a slow replacement does
        // not block installing or removing one. A call already under way goes on with its copy
        // after the scope has ended.
        std::lock_guard guard(persist_override().mutex);
        replaced = persist_override().persist;
    }
    if (replaced) {
        replaced(std::move(event));
    } else {
        persist_manual_diagnostic_event(std::move(event));
    }
}

}  // namespace

void emit_manual_diagnostic_event(std::string_view key, const std::string& message, const json::Value& details,
                                  bool sync_when_queue_full, const Clock& clock) {
    // Built before queueing, so `at` is the time of the emit and not of the later write.
    ManualDiagnosticEvent event = build_manual_diagnostic_event(key, message, details, clock);
    auto sender = spawn_manual_diagnostic_event_writer();
    if (!sender) {
        persist_manual_diagnostic_event(std::move(event));
        return;
    }
    switch (sender->try_send(std::move(event))) {
        case TrySendOutcome::sent: return;
        // The event was moved into the refused offer, so it is built again from the arguments,
        // with a new time stamp and after an active check.
        case TrySendOutcome::disconnected: record_manual_diagnostic_event(key, message, details, clock); return;
        case TrySendOutcome::full:
            if (sync_when_queue_full) {
                record_manual_diagnostic_event(key, message, details, clock);
            } else {
                manual_event_drop_count().fetch_add(1);
            }
            return;
    }
}

Result<EventQueueSender> spawn_manual_diagnostic_event_writer() {
    auto& slot = writer_slot();
    auto guard = slot.mutex.lock();
    if (!guard) return fail(std::string(kWriterLockFailed));
    // Every caller gets a copy of the one sender. If the writer has ended, the caller learns it
    // from `try_send` as `disconnected`; no second thread is started.
    if (slot.sender) return *slot.sender;
    auto [sender, receiver] = bounded_channel<ManualDiagnosticWriterMessage>(kEventQueueSlots);
    auto started = start_detached_thread_with_stack(
        kEventWriterThreadName, kWriterStackBytes,
        [receiver = std::make_shared<EventQueueReceiver>(std::move(receiver))]() mutable {
            run_manual_diagnostic_event_writer(std::move(*receiver));
        });
    // The slot is still empty here, so the next call tries to start the writer again.
    if (!started) return fail("start asynchronous manual diagnostic writer failed: " + started.error());
    slot.sender = std::move(sender);
    return *slot.sender;
}

void run_manual_diagnostic_event_writer(EventQueueReceiver receiver) {
    for (;;) {
        auto received = receiver.receive_until(std::chrono::steady_clock::time_point::max());
        if (received.kind == EventQueueReceiver::Received::Kind::disconnected) return;
        if (!received.element) continue;
        if (auto* event = std::get_if<ManualDiagnosticEvent>(&*received.element)) {
            writer_persist(std::move(*event));
        } else {
            // Sent whatever became of the earlier events: it says they were handled, not that they
            // were written. Failed writes show in the drop count.
            std::get<FlushRequest>(*received.element).acknowledge.send(true);
        }
    }
}

Result<void> flush_manual_diagnostic_events(const Clock& clock, Sleeper& sleeper) {
    std::optional<EventQueueSender> sender;
    {
        auto& slot = writer_slot();
        auto guard = slot.mutex.lock();
        if (!guard) return fail(std::string(kWriterLockFailed));
        // No writer was ever started, so nothing can be queued.
        if (!slot.sender) return success();
        // Copied out so that the slot's lock is free during the wait; emitters need it for each
        // event.
        sender = *slot.sender;
    }
    // One deadline covers both loops: time spent getting the request onto the queue is missing
    // from the wait for its answer.
    const auto deadline = clock.steady_now() + kFlushBudget;
    AnswerReceiver<bool> acknowledged;
    for (;;) {
        // A refused offer drops its request, so each offer brings a reply channel of its own.
        auto [reply, answer] = one_answer_channel<bool>();
        const auto outcome = sender->try_send(FlushRequest{std::move(reply)});
        if (outcome == TrySendOutcome::disconnected) return fail("asynchronous manual diagnostic writer stopped");
        if (outcome == TrySendOutcome::sent) {
            acknowledged = std::move(answer);
            break;
        }
        const auto left = time_left(clock, deadline);
        if (left <= std::chrono::nanoseconds::zero()) {
            return fail("timed out queueing asynchronous manual diagnostic flush");
        }
        // Never sleeps past the deadline: with 4 ms left it sleeps 4 ms, not 10.
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kFlushRetry));
    }
    // The wait runs on `clock`: the answer is looked for every 10 ms until the deadline.
    for (;;) {
        const auto left = time_left(clock, deadline);
        if (left <= std::chrono::nanoseconds::zero()) {
            return fail("timed out flushing asynchronous manual diagnostic events");
        }
        // Asked before the look: closed then and nothing there means the writer
        // let go of the request unanswered (it ended with it on the queue).
        const bool closed = acknowledged.closed();
        if (acknowledged.try_receive()) return success();
        if (closed) return fail("timed out flushing asynchronous manual diagnostic events");
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kFlushRetry));
    }
}

ScopedWriterPersist::ScopedWriterPersist(std::function<void(ManualDiagnosticEvent)> persist) {
    std::lock_guard guard(persist_override().mutex);
    persist_override().persist = std::move(persist);
}

ScopedWriterPersist::~ScopedWriterPersist() {
    std::lock_guard guard(persist_override().mutex);
    // Goes back to the normal persist, not to an earlier replacement, so nested scopes do not
    // stack.
    persist_override().persist = nullptr;
}

}  // namespace pyrrox::manual_diagnostics::store
