/*
 * Hands cache-clear evidence from the clearing threads to one background thread through a bounded
 * queue. Offers and drains both go through queue(), which starts the thread on first use, and the
 * loop takes messages in the order they were queued. A drain is itself a message: its answer shows
 * that the evidence queued ahead of it has been dealt with.
 */
#include "services/cache_clear/progress/cache_diagnostic_observer.h"

#include <memory>

#include "foundation/thread.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"

namespace pyrrox::cache_clear_progress {
namespace {

// How often a drain looks for its acknowledgement.
constexpr std::chrono::milliseconds kDrainPoll{5};

}  // namespace

CacheDiagnosticObserver::CacheDiagnosticObserver(CacheDiagnosticThreadStarter start_thread)
    : start_thread_(std::move(start_thread)) {}

BoundedSender<CacheDiagnosticMessage>* CacheDiagnosticObserver::queue() {
    // Concurrent first callers wait here until the start has succeeded or failed. A failed start
    // also counts as done, so it is not tried again, and sender_ stays unchanged afterwards and
    // can be read without a lock.
    std::call_once(started_, [this] {
        auto [sender, receiver] = bounded_channel<CacheDiagnosticMessage>(kCacheDiagnosticQueueSlots);
        // std::function needs a copyable callable, so the lambda holds the receiver through a
        // shared pointer and the thread then moves it out.
        auto owned = std::make_shared<BoundedReceiver<CacheDiagnosticMessage>>(std::move(receiver));
        auto started = start_thread_(std::string(kCacheDiagnosticObserverThread),
                                     [owned] { cache_diagnostic_observer_loop(std::move(*owned)); });
        // Without a thread the queue goes with its receiver.
        if (started) sender_.emplace(std::move(sender));
    });
    return sender_ ? &*sender_ : nullptr;
}

bool CacheDiagnosticObserver::offer_evidence(json::Value evidence) {
    auto* sender = queue();
    if (!sender) return false;
    // A full or closed queue gives another outcome than sent, and the evidence is dropped rather
    // than holding up the caller.
    return sender->try_send(CacheDiagnosticEvidence{std::move(evidence)}) == TrySendOutcome::sent;
}

void CacheDiagnosticObserver::drain(const Clock& clock, Sleeper& sleeper) {
    auto [reply, acknowledgement] = one_answer_channel<CacheDiagnosticFlushed>();
    auto* sender = queue();
    // The flush takes a queue slot like any evidence, so with 64 messages waiting it is refused
    // and the drain ends without sleeping.
    if (!sender || sender->try_send(CacheDiagnosticFlush{std::move(reply)}) != TrySendOutcome::sent) {
        drain_incomplete_.store(true);
        return;
    }
    const auto now = clock.steady_now();
    // Compares by subtraction because now + 500 ms could overflow. With 200 ms left before the
    // largest instant, the deadline becomes that instant.
    const bool representable = std::chrono::steady_clock::time_point::max() - now > kCacheDiagnosticDrainWait;
    const auto deadline = representable ? now + kCacheDiagnosticDrainWait : std::chrono::steady_clock::time_point::max();
    for (;;) {
        // Tested before the time left, so an answer that arrived during the last sleep still
        // counts as a complete drain.
        if (acknowledgement.try_receive()) {
            drain_incomplete_.store(false);
            return;
        }
        const auto left = time_left(clock, deadline);
        if (left.count() == 0) break;
        // The last sleep is cut to what remains: with 3 ms left it sleeps 3 ms, not 5.
        sleeper.sleep_for(std::min<std::chrono::nanoseconds>(left, kDrainPoll));
    }
    // A late acknowledgement finds its receiver gone.
    drain_incomplete_.store(true);
}

void cache_diagnostic_observer_loop(BoundedReceiver<CacheDiagnosticMessage> receiver) {
    for (;;) {
        // The hour is no limit on the thread's life: when it passes without a message, the loop
        // simply waits again.
        auto next = receiver.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
        using Kind = BoundedReceiver<CacheDiagnosticMessage>::Received::Kind;
        if (next.kind == Kind::disconnected) return;
        if (next.kind != Kind::element) continue;
        // Evidence is emitted before the next message is taken, which is what lets a flush answer
        // for everything queued ahead of it.
        if (auto* evidence = std::get_if<CacheDiagnosticEvidence>(&*next.element)) {
            manual_diagnostics::emit_manual_diagnostic_event(kCacheClearStatusEventKey,
                                                             std::string(kCacheClearStatusEventMessage),
                                                             evidence->evidence, true);
        } else {
            (void)std::get<CacheDiagnosticFlush>(*next.element).reply.send(CacheDiagnosticFlushed{});
        }
    }
}

CacheDiagnosticObserver& cache_diagnostic_observer() {
    // Not destroyed at exit, so the sending end outlives the detached thread's use of the queue.
    static auto& observer = *new CacheDiagnosticObserver(&start_detached_thread);
    return observer;
}

void drain_cache_diagnostic_observer() { cache_diagnostic_observer().drain(system_clock(), real_sleeper()); }

}  // namespace pyrrox::cache_clear_progress
