// The auth drain of a cache clear: the GUI's account session is closed to new
// session I/O (the draining flag refuses it with "cache_clear_auth_busy") and
// the drain waits until the session I/O already under way has ended, so that
// no request of the old session can finish after the sign-out. A drain that
// fails ends itself; a drain that succeeds is held by its guard, and dropping
// the guard ends it unless it was disarmed: a successful cache clear keeps the
// session closed until the process ends.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "services/account/session_store/session_state.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kAuthDrainTimeout{"cache_clear_auth_drain_timeout"};
inline constexpr std::chrono::milliseconds kAuthDrainPoll{10};

class AuthDrainGuard {
public:
    AuthDrainGuard(AuthDrainGuard&& other) noexcept;
    AuthDrainGuard& operator=(AuthDrainGuard&&) = delete;
    AuthDrainGuard(const AuthDrainGuard&) = delete;
    ~AuthDrainGuard();

    // The drain stays in force when the guard is dropped.
    void disarm() { armed_ = false; }
    session_store::SessionState& state() const { return *state_; }

private:
    friend Result<AuthDrainGuard> begin_auth_drain(session_store::SessionState&, std::chrono::steady_clock::time_point,
                                                   Clock&, Sleeper&);
    friend void end_auth_drain(AuthDrainGuard guard);
    explicit AuthDrainGuard(session_store::SessionState* state) : state_(state) {}
    void end();

    session_store::SessionState* state_;
    bool armed_ = true;
};

// Sets the draining flag ("cache_clear_auth_busy" when another drain is in
// force, which is left as it was), then looks every 10 ms on `sleeper` until
// no session I/O is in flight. At or past `deadline` the drain ends and fails
// with "cache_clear_auth_drain_timeout"; a broken state ends it (as far as a
// broken state can be changed) with "failed to lock session state". The
// state's mutex is never held across a sleep.
Result<AuthDrainGuard> begin_auth_drain(session_store::SessionState& state,
                                        std::chrono::steady_clock::time_point deadline, Clock& clock = system_clock(),
                                        Sleeper& sleeper = real_sleeper());

// Ends the drain now, unless the guard was disarmed: the draining flag is
// cleared (a broken state keeps it set).
void end_auth_drain(AuthDrainGuard guard);

}  // namespace pyrrox::cache_clear_worker
