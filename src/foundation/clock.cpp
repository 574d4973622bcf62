#include "foundation/clock.h"

#include <condition_variable>
#include <mutex>

namespace pyrrox {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

class RealSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override {
        if (duration <= std::chrono::nanoseconds::zero()) return !stop.stop_requested();
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Nothing notifies `wake`: the wait ends at the time-out or on the stop request.
        wake.wait_for(lock, stop, duration, [] { return false; });
        return !stop.stop_requested();
    }
};

}  // namespace

// Never destroyed: detached threads (the traffic sampler, the observers) may
// still read the clock or sleep while the process's exit handlers run, and a
// destroyed object would answer them with a pure virtual call.
Clock& system_clock() {
    static auto* const clock = new SystemClock;
    return *clock;
}

Sleeper& real_sleeper() {
    static auto* const sleeper = new RealSleeper;
    return *sleeper;
}

std::chrono::nanoseconds time_left(const Clock& clock, std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - clock.steady_now();
    return left > std::chrono::nanoseconds::zero() ? std::chrono::duration_cast<std::chrono::nanoseconds>(left)
                                                    : std::chrono::nanoseconds::zero();
}

}  // namespace pyrrox
