// The cache maintenance observer: one thread, "cache-diagnostic-observer",
// started on first use, that takes every cache-clear evidence object from a
// bounded queue (64 waiting, offers never wait) and records it as the
// manual-diagnostics event "cache.clear.status", so that writing to a session
// never holds up the clear. A drain waits at most 0.5 s until everything
// offered before it was handed on and says so in the drain-incomplete flag.
// A thread that cannot start leaves the observer without a queue for good.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/bounded_channel.h"
#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "foundation/one_answer.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_progress {

inline constexpr std::string_view kCacheDiagnosticObserverThread = "cache-diagnostic-observer";
inline constexpr std::size_t kCacheDiagnosticQueueSlots = 64;
inline constexpr std::chrono::milliseconds kCacheDiagnosticDrainWait{500};
inline constexpr std::string_view kCacheClearStatusEventKey = "cache.clear.status";
inline constexpr std::string_view kCacheClearStatusEventMessage = "Cache maintenance state observed";

struct CacheDiagnosticFlushed {};
// One item of the queue: an evidence object, or a drain's request to be told
// once everything before it was handled.
struct CacheDiagnosticEvidence {
    json::Value evidence;
};
struct CacheDiagnosticFlush {
    AnswerSender<CacheDiagnosticFlushed> reply;
};
using CacheDiagnosticMessage = std::variant<CacheDiagnosticEvidence, CacheDiagnosticFlush>;

// Starts a named thread nobody joins; fails when it cannot be started.
using CacheDiagnosticThreadStarter = std::function<Result<void>(std::string name, std::function<void()> body)>;

class CacheDiagnosticObserver {
public:
    explicit CacheDiagnosticObserver(CacheDiagnosticThreadStarter start_thread);
    CacheDiagnosticObserver(const CacheDiagnosticObserver&) = delete;
    CacheDiagnosticObserver& operator=(const CacheDiagnosticObserver&) = delete;

    // Offers an evidence object without waiting (the first use starts the
    // thread); false when it was dropped: no thread, the queue full or closed.
    bool offer_evidence(json::Value evidence);
    // Waits until every message offered before it was handled, at most 0.5 s
    // on `clock`, polling on `sleeper`; sets the drain-incomplete flag to
    // whether that failed. Without a thread, or with the queue full, the flag
    // is set at once.
    void drain(const Clock& clock, Sleeper& sleeper);
    bool drain_incomplete() const { return drain_incomplete_.load(); }

private:
    // The queue's sending end, the thread started on the first call; null
    // when it could not start.
    BoundedSender<CacheDiagnosticMessage>* queue();

    CacheDiagnosticThreadStarter start_thread_;
    std::once_flag started_;
    std::optional<BoundedSender<CacheDiagnosticMessage>> sender_;
    std::atomic<bool> drain_incomplete_{false};
};

// The body of the observer's thread: each evidence object recorded with the
// manual-diagnostics recorder (written only while a session records), each
// flush acknowledged, until every sending end has gone.
void cache_diagnostic_observer_loop(BoundedReceiver<CacheDiagnosticMessage> receiver);

// The process's observer, on named detached threads.
CacheDiagnosticObserver& cache_diagnostic_observer();
// The restart preparation's drain of the process's observer, on the real clock.
void drain_cache_diagnostic_observer();

}  // namespace pyrrox::cache_clear_progress
