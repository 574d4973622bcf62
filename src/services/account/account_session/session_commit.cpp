#include "services/account/account_session/session_commit.h"

#include <limits>
#include <mutex>
#include <utility>

#include "foundation/json/enumeration.h"
#include "foundation/timestamp.h"
#include "services/account/session_store/tombstone.h"
#include "vocabulary/text.h"

namespace pyrrox::account_session {
namespace {

constexpr std::uint64_t kLastSessionEpoch = std::numeric_limits<std::uint64_t>::max();

// One commit at a time, from its first epoch check until its outcome is in
// memory and the store agrees: a slower write of an older operation can then
// never land after a newer one's.
std::mutex& session_commit_mutex() {
    static std::mutex mutex;
    return mutex;
}

bool not_blank(std::string_view value) { return !text::trim(value).empty(); }

std::string_view bool_word(bool value) { return value ? "true" : "false"; }

}  // namespace

Result<std::uint64_t> begin_session_operation(session_store::SessionState& state) {
    auto fields = state.lock();
    if (!fields) return fields.failure();
    if ((*fields)->draining) return fail_code(session_store::kCacheClearAuthBusy);
    if ((*fields)->epoch == kLastSessionEpoch) return session_store::session_epoch_exhausted_error();
    return ++(*fields)->epoch;
}

Result<session_store::AuthSession> build_auth_session(session_store::AuthFrom auth_from, std::string_view device_key,
                                                      const AuthPayload& payload,
                                                      std::optional<std::string> carried_device_token,
                                                      const Clock& clock) {
    if (!not_blank(device_key) || !not_blank(payload.token) || !not_blank(payload.auth_data)) {
        return fail(std::string(kSessionUnavailable));
    }
    session_store::AuthSession session;
    session.auth_from = auth_from;
    session.auth_from_key = std::string(device_key);
    session.auth_token = payload.token;
    session.auth_data = payload.auth_data;
    session.device_token = std::move(carried_device_token);
    session.updated_at = timestamp::format_record_time(clock.wall_now());
    return session;
}

Result<SessionSnapshot> commit_session_state(session_store::SessionState& state, std::uint64_t expected_epoch,
                                             const session_store::AuthSession& session,
                                             const session_store::SessionStoreDeps& deps) {
    auto io = session_store::begin_session_io(state);
    if (!io) return io.failure();
    std::lock_guard commit(session_commit_mutex());
    {
        auto fields = state.lock();
        if (!fields) return fields.failure();
        if ((*fields)->epoch != expected_epoch) return SessionSnapshot{(*fields)->session, (*fields)->epoch, false};
    }
    if (auto written = session_store::commit_native_session(session, deps); !written) return written.failure();

    SessionSnapshot current;
    {
        auto fields = state.lock();
        if (!fields) return fields.failure();
        if ((*fields)->epoch == expected_epoch) {
            (*fields)->session = session;
            (*fields)->loaded = true;
            return SessionSnapshot{session, expected_epoch, true};
        }
        current = SessionSnapshot{(*fields)->session, (*fields)->epoch, false};
    }
    // Overtaken while writing. A sign-out that left no session must not find
    // this session back in the store at the next start.
    if (!current.session) (void)session_store::clear_session_credentials(*deps.clock);
    return current;
}

Result<session_store::SessionSummary> commit_session(session_store::SessionState& state, std::uint64_t expected_epoch,
                                                     const session_store::AuthSession& session,
                                                     const session_store::SessionStoreDeps& deps) {
    auto committed = commit_session_state(state, expected_epoch, session, deps);
    if (!committed) {
        deps.operation_log->record("commit_session", "commit-error error=" + committed.error());
        return committed.failure();
    }
    return session_store::summarize_session(committed->session);
}

std::string describe_session_summary(const session_store::SessionSummary& summary) {
    std::string text = "authFrom=";
    text += summary.auth_from ? json::enum_name(*summary.auth_from) : std::string_view("none");
    text.append(" sessionAvailable=").append(bool_word(summary.session_available));
    text.append(" deviceTokenAvailable=").append(bool_word(summary.device_token_available));
    text.append(" authFromKeyPresent=").append(bool_word(summary.auth_from_key && not_blank(*summary.auth_from_key)));
    return text;
}

}  // namespace pyrrox::account_session
