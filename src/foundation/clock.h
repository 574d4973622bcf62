// The time sources and waits of the system, behind one small interface so that
// a test can run a 20-second wait in microseconds: production code takes a
// `Clock&` and a `Sleeper&` (the real ones by default) wherever it waits or
// measures, and never calls std::this_thread::sleep_for itself.
#pragma once

#include <chrono>
#include <stop_token>

namespace pyrrox {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time, for deadlines and elapsed times.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    // Wall-clock time, for what is written down (timestamps, ids).
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits `duration`, or less when `stop` is requested. True when the whole
    // duration passed, false when the stop request woke it.
    virtual bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {}) = 0;
};

// The machine's clocks and a sleeper that wakes at once on a stop request.
Clock& system_clock();
Sleeper& real_sleeper();

// Time left until `deadline`, never negative.
std::chrono::nanoseconds time_left(const Clock& clock, std::chrono::steady_clock::time_point deadline);

}  // namespace pyrrox
