// The account session held in memory for all commands of the GUI process: the
// session as last loaded, committed or cleared, its operation epoch, the count
// of session store operations in flight, the loaded flag and the draining flag
// of the cache clear, behind one mutex that breaks for good when a holder
// fails ("failed to lock session state"). The mutex is never held across a
// credential store call or a file operation.
#pragma once

#include <cstdint>
#include <optional>

#include "foundation/guarded_value.h"
#include "services/account/session_store/auth_session.h"
#include "vocabulary/result.h"

namespace pyrrox::session_store {

inline constexpr ErrorCode kCacheClearAuthBusy("cache_clear_auth_busy", Errc::busy);

struct SessionFields {
    std::optional<AuthSession> session;
    // The session's generation: 0 at start, advanced by one by every sign-out,
    // clear and start of a session command's operation; it never wraps.
    std::uint64_t epoch = 0;
    std::uint64_t in_flight_io = 0;
    // The session field reflects the store: loads answer from memory.
    bool loaded = false;
    // Set by the cache clear while it waits for session I/O to end: new
    // session I/O is refused meanwhile.
    bool draining = false;
};

class SessionState {
public:
    using Access = GuardedValue<SessionFields>::Access;

    // The fields under the mutex; "failed to lock session state" once a holder
    // failed while holding it.
    Result<Access> lock();
    // The fields only when the mutex is free at once and whole; nothing when
    // another holder has it or a holder failed. Never waits.
    std::optional<Access> try_lock() { return fields_.try_lock(); }

private:
    GuardedValue<SessionFields> fields_;
};

// One session store operation in flight. Dropping it (or `end`) subtracts it
// from the count exactly once, on every way out of its holder.
class SessionIoGuard {
public:
    SessionIoGuard(SessionIoGuard&& other) noexcept;
    SessionIoGuard& operator=(SessionIoGuard&&) = delete;
    SessionIoGuard(const SessionIoGuard&) = delete;
    ~SessionIoGuard();

    // end_session_io: the count goes down by one, never below 0; with a broken
    // mutex it stays as it is.
    void end();

private:
    friend Result<SessionIoGuard> begin_session_io(SessionState& state);
    explicit SessionIoGuard(SessionState* state) : state_(state) {}
    SessionState* state_;
};

// Counts one session store operation in: "cache_clear_auth_busy" while the
// cache clear drains, "session I/O counter exhausted" at the largest count.
Result<SessionIoGuard> begin_session_io(SessionState& state);

// The session operation epoch, read under the lock only.
Result<std::uint64_t> read_session_operation_epoch(SessionState& state);

}  // namespace pyrrox::session_store
