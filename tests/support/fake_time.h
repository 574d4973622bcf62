// A clock that stands still until something sleeps on it: each sleep advances
// both clocks by its duration at once. Waits of seconds run in microseconds and
// every elapsed time a test checks is exact. For a wait that no sleeper drives
// (a poll on sockets), the clocks can instead move on at every look, so the
// wait ends after a number of looks, never after a time of the machine's.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/clock.h"

namespace pyrrox::testing {

class FakeTime final : public Clock, public Sleeper {
public:
    // Wall time starts at 2025-03-04T05:06:07Z unless set.
    explicit FakeTime(std::chrono::system_clock::time_point wall_start = std::chrono::sys_days{std::chrono::year{2025} /
                                                                                               3 / 4} +
                                                                         std::chrono::hours{5} +
                                                                         std::chrono::minutes{6} +
                                                                         std::chrono::seconds{7})
        : wall_start_(wall_start) {}

    std::chrono::steady_clock::time_point steady_now() const override {
        return std::chrono::steady_clock::time_point{} + std::chrono::hours{1} + look();
    }
    std::chrono::system_clock::time_point wall_now() const override {
        return wall_start_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(look());
    }

    bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) override {
        if (stop.stop_requested()) return false;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(duration);
        }
        advance(duration);
        if (on_sleep) on_sleep(duration);
        return !stop.stop_requested();
    }

    void advance(std::chrono::nanoseconds by) { elapsed_ns_ += by.count() > 0 ? by.count() : 0; }
    // From now on every look at either clock first moves both on by `step`;
    // 0 makes them stand still again.
    void step_at_every_look(std::chrono::nanoseconds step) { step_ns_ = step.count() > 0 ? step.count() : 0; }
    std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds{elapsed_ns_.load()}; }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // Called after every sleep, e.g. to let go of a lock after a given time.
    std::function<void(std::chrono::nanoseconds)> on_sleep;

private:
    std::chrono::nanoseconds look() const { return std::chrono::nanoseconds{elapsed_ns_ += step_ns_.load()}; }

    std::chrono::system_clock::time_point wall_start_;
    mutable std::atomic<long long> elapsed_ns_{0};
    std::atomic<long long> step_ns_{0};
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace pyrrox::testing
