// The one time budget of an account-service request: 12 seconds from the
// instant the request started (taken right after the startup network gate
// passed), shared by every stage, lock wait, attempt, backoff and clean-up.
// Time is read from the request's `Clock` and every wait goes through its
// `Sleeper`, so that a test runs through the whole budget without sleeping it.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

inline constexpr std::chrono::milliseconds kRequestBudget{12000};
// How often a busy lock is tried again while a request waits for it.
inline constexpr std::chrono::milliseconds kRequestLockRetry{5};

// The names deadline and lock texts carry.
inline constexpr std::string_view kSecurityPostureStage = "security posture validation";
inline constexpr std::string_view kSettingsSnapshotStage = "settings snapshot load";
inline constexpr std::string_view kRuntimeHealthStage = "runtime health check";
inline constexpr std::string_view kRequestContextStage = "request context preparation";
inline constexpr std::string_view kUnauthorizedCleanupStage = "unauthorized session cleanup";
inline constexpr std::string_view kSharedStateHealthLock = "shared state health update";
inline constexpr std::string_view kSharedStateRequestLock = "shared state request preparation";

// "native-request-deadline: {name} exceeded 12000ms total deadline".
std::string request_deadline_text(std::string_view name);

// A request's start and the clock and sleeper it measures and waits with. The
// clock and sleeper outlive every task of the request (the process's own, or
// a test's that waits for its tasks).
class RequestDeadline {
public:
    RequestDeadline(std::chrono::steady_clock::time_point start, const Clock& clock, Sleeper& sleeper)
        : start_(start), clock_(&clock), sleeper_(&sleeper) {}
    // A request starting now.
    static RequestDeadline starting_now(const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper()) {
        return RequestDeadline(clock.steady_now(), clock, sleeper);
    }

    std::chrono::steady_clock::time_point start() const { return start_; }
    std::chrono::steady_clock::time_point deadline() const { return start_ + kRequestBudget; }
    const Clock& clock() const { return *clock_; }
    Sleeper& sleeper() const { return *sleeper_; }

    // Time since the start; zero when the clock reads earlier than the start.
    std::chrono::nanoseconds elapsed() const;
    // 12 s minus the elapsed time, never negative: none at exactly 12 s.
    std::chrono::nanoseconds remaining() const;
    bool expired() const { return remaining() == std::chrono::nanoseconds::zero(); }
    // Nothing while time is left, else the deadline text naming `name`.
    Result<void> check(std::string_view name) const;

private:
    std::chrono::steady_clock::time_point start_;
    const Clock* clock_;
    Sleeper* sleeper_;
};

// "failed to lock {name}: mutex poisoned".
std::string poisoned_lock_text(std::string_view name);

// Takes `value`'s lock without ever blocking past the deadline: tried at
// once, then again after the smaller of 5 ms and the time left, until the
// deadline (its text names the lock, not the stage). A broken lock fails at
// once with "failed to lock {name}: mutex poisoned".
template <class T>
Result<typename GuardedValue<T>::Access> lock_within_request_deadline(GuardedValue<T>& value,
                                                                      const RequestDeadline& deadline,
                                                                      std::string_view name) {
    for (;;) {
        if (deadline.expired()) return fail(request_deadline_text(name));
        typename GuardedValue<T>::TryLockOutcome outcome{};
        if (auto access = value.try_lock(outcome)) return std::move(*access);
        if (outcome == GuardedValue<T>::TryLockOutcome::poisoned) return fail(poisoned_lock_text(name));
        deadline.sleeper().sleep_for(std::min<std::chrono::nanoseconds>(deadline.remaining(), kRequestLockRetry));
    }
}

}  // namespace pyrrox::api_request
