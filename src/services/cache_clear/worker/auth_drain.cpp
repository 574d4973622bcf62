#include "services/cache_clear/worker/auth_drain.h"

#include <utility>

namespace pyrrox::cache_clear_worker {
namespace {

using session_store::SessionState;

void clear_draining(SessionState& state) {
    if (auto fields = state.lock()) (*fields)->draining = false;
}

}  // namespace

AuthDrainGuard::AuthDrainGuard(AuthDrainGuard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), armed_(other.armed_) {}

AuthDrainGuard::~AuthDrainGuard() { end(); }

void AuthDrainGuard::end() {
    SessionState* state = std::exchange(state_, nullptr);
    if (state && armed_) clear_draining(*state);
}

Result<AuthDrainGuard> begin_auth_drain(SessionState& state, std::chrono::steady_clock::time_point deadline,
                                        Clock& clock, Sleeper& sleeper) {
    {
        auto fields = state.lock();
        if (!fields) return fields.failure();
        if ((*fields)->draining) return fail_code(session_store::kCacheClearAuthBusy);
        (*fields)->draining = true;
    }
    for (;;) {
        if (clock.steady_now() >= deadline) {
            clear_draining(state);
            return fail_code(kAuthDrainTimeout);
        }
        {
            auto fields = state.lock();
            if (!fields) return fields.failure();
            if ((*fields)->in_flight_io == 0) return AuthDrainGuard(&state);
        }
        sleeper.sleep_for(kAuthDrainPoll);
    }
}

void end_auth_drain(AuthDrainGuard guard) { guard.end(); }

}  // namespace pyrrox::cache_clear_worker
