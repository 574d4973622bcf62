#include "services/account/session_store/session_state.h"

#include <limits>
#include <utility>

namespace pyrrox::session_store {

Result<SessionState::Access> SessionState::lock() {
    auto access = fields_.lock();
    if (!access) return fail("failed to lock session state");
    return std::move(*access);
}

SessionIoGuard::SessionIoGuard(SessionIoGuard&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

SessionIoGuard::~SessionIoGuard() { end(); }

void SessionIoGuard::end() {
    SessionState* state = std::exchange(state_, nullptr);
    if (!state) return;
    auto fields = state->lock();
    if (!fields) return;
    if ((*fields)->in_flight_io > 0) --(*fields)->in_flight_io;
}

Result<SessionIoGuard> begin_session_io(SessionState& state) {
    auto fields = state.lock();
    if (!fields) return fields.failure();
    if ((*fields)->draining) return fail_code(kCacheClearAuthBusy);
    if ((*fields)->in_flight_io == std::numeric_limits<std::uint64_t>::max()) return fail("session I/O counter exhausted");
    ++(*fields)->in_flight_io;
    return SessionIoGuard(&state);
}

Result<std::uint64_t> read_session_operation_epoch(SessionState& state) {
    auto fields = state.lock();
    if (!fields) return fields.failure();
    return (*fields)->epoch;
}

}  // namespace pyrrox::session_store
