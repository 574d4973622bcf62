// The handle of one cache-clear operation, shared by the thread that started
// it, its observer and worker threads and the current-operation slot: the
// progress record with the stage deadline and the expired flag behind one
// mutex, and the publisher that every change is handed to. The mutex is held
// only to change or copy the record, never while the publisher runs. A holder
// that fails leaves the fields as it last wrote them and the next one goes on
// with them: the record must still reach its end, so nothing marks it broken.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "foundation/clock.h"
#include "services/cache_clear/progress/cache_clear_progress.h"

namespace pyrrox::cache_clear_progress {

// Receives a copy of the record after each change, outside the mutex.
using CacheClearPublisher = std::function<void(const CacheClearProgress&)>;

// What the progress mutex guards. The deadline is a monotonic instant and has
// passed when the clock equals it; the expired flag is set once, never cleared.
struct CacheClearStage {
    CacheClearProgress progress;
    std::chrono::steady_clock::time_point deadline{};
    bool expired = false;
};

class CacheClearOperationHandle {
public:
    // `clock` and `sleeper` are the operation's time: its deadlines, its
    // `updatedAt` texts, the observer's ticks and the store lock's retries.
    CacheClearOperationHandle(CacheClearProgress initial, std::chrono::steady_clock::time_point first_deadline,
                              CacheClearPublisher publisher, Clock& clock = system_clock(),
                              Sleeper& sleeper = real_sleeper())
        : stage_{std::move(initial), first_deadline, false},
          publisher_(std::move(publisher)),
          clock_(clock),
          sleeper_(sleeper) {}
    CacheClearOperationHandle(const CacheClearOperationHandle&) = delete;
    CacheClearOperationHandle& operator=(const CacheClearOperationHandle&) = delete;

    Clock& clock() const { return clock_; }
    Sleeper& sleeper() const { return sleeper_; }

    // Runs `use` on the guarded state under the mutex and gives its result.
    template <class Use>
    decltype(auto) with_stage(Use&& use) {
        std::lock_guard lock(mutex_);
        return std::forward<Use>(use)(stage_);
    }

    // Hands a copy to the publisher; call it with no lock of the handle held.
    void publish(const CacheClearProgress& copy) const {
        if (publisher_) publisher_(copy);
    }

private:
    std::mutex mutex_;
    CacheClearStage stage_;
    CacheClearPublisher publisher_;
    Clock& clock_;
    Sleeper& sleeper_;
};

}  // namespace pyrrox::cache_clear_progress
