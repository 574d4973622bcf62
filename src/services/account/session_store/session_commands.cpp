/*
 * Reports the account session and ends it, both in memory and in the credential store. Both
 * sign-out paths begin session I/O, advance the epoch under the state lock, and then delete the
 * credentials with that lock released. The epoch tells a clear based on an earlier load that
 * another operation has come in between. `clear_session_credentials` writes a tombstone before the
 * first delete and removes it only after every delete has succeeded.
 */
#include "services/account/session_store/session_commands.h"

#include <limits>
#include <utility>

#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/tombstone.h"
#include "vocabulary/text.h"

namespace pyrrox::session_store {
namespace {

// Adding 1 to this epoch would wrap to 0 and let an old epoch match again, so both sign-out paths
// refuse here before they change the fields.
constexpr std::uint64_t kLastSessionEpoch = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kNativeLogout = "native_logout";

// The in-memory half of every clear: the new generation holds no session, and
// the loaded flag keeps the process signed out without reading the store.
void sign_out_in_memory(SessionFields& fields, std::uint64_t next_epoch) {
    // The caller holds the state lock and has ruled out `kLastSessionEpoch`.
    fields.epoch = next_epoch;
    fields.session.reset();
    fields.loaded = true;
}

}  // namespace

const json::RecordSchema<SessionSummary>& SessionSummary::schema() {
    using S = SessionSummary;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    static const auto& s = *new json::RecordSchema<S>("SessionSummary", {
        field<&S::auth_from, kind::Optional<kind::Enum<AuthFrom>>>("authFrom", R),
        field<&S::auth_from_key, kind::OptText>("authFromKey", R),
        field<&S::session_available, kind::Bool>("sessionAvailable", R),
        field<&S::device_token_available, kind::Bool>("deviceTokenAvailable", R),
    });
    return s;
}

SessionSummary summarize_session(const std::optional<AuthSession>& session) {
    SessionSummary summary;
    if (!session) return summary;
    summary.auth_from = session->auth_from;
    summary.auth_from_key = session->auth_from_key;
    summary.session_available = true;
    // A blank device token such as "  " is reported as unavailable. The summary carries only this
    // flag, not the token.
    summary.device_token_available = session->device_token && !text::trim(*session->device_token).empty();
    return summary;
}

Result<void> clear_session_credentials(const Clock& clock) {
    auto tombstone = session_tombstone_path();
    if (!tombstone) return tombstone.failure();
    // Must come before any delete: if the tombstone cannot be written, nothing is deleted, and an
    // interrupted clear leaves its mark behind.
    if (auto written = write_session_tombstone(*tombstone, kTombstoneLogout, clock); !written) return written;

    std::string failures;
    // A failed entry does not stop the loop, so the other one is still tried. Two failures join as
    // "native-session-v1: X; auth-state: Y".
    for (auto entry : {kSessionEntry, kLegacySessionEntry}) {
        // The former product line's copy only once the current one is gone:
        // a failure leaves both, never the former one alone.
        auto deleted = delete_credential_entry(kServiceName, entry);
        if (deleted) deleted = delete_credential_entry(kFormerServiceName, entry);
        if (deleted) continue;
        if (!failures.empty()) failures += "; ";
        failures += std::string(entry) + ": " + deleted.error();
    }
    // Returning here leaves the tombstone in place while a credential may still exist.
    if (!failures.empty()) return fail("failed to delete session credentials: " + failures);
    return remove_session_tombstone(*tombstone);
}

Result<bool> delete_session_credentials(SessionState& state, std::uint64_t expected_epoch, const Clock& clock) {
    // Declared outside the inner block, so it lasts through the credential deletes, while the
    // state lock ends with the block.
    auto io = begin_session_io(state);
    if (!io) return io.failure();
    {
        auto fields = state.lock();
        if (!fields) return fields.failure();
        // False means nothing was touched. If the caller loaded at epoch 7 and another sign-out
        // has made it 8, the session now in place is not this caller's to clear.
        if ((*fields)->draining || (*fields)->epoch != expected_epoch) return false;
        if (expected_epoch == kLastSessionEpoch) return session_epoch_exhausted_error();
        sign_out_in_memory(**fields, expected_epoch + 1);
    }
    // Memory is already signed out at this point and stays so when the deletion fails; the caller
    // gets the failure.
    if (auto cleared = clear_session_credentials(clock); !cleared) return cleared.failure();
    return true;
}

Result<std::optional<AuthSession>> load_device_session(SessionState& state, std::string_view device_id,
                                                       const SessionStoreDeps& deps) {
    auto loaded = load_native_session(state, deps);
    if (!loaded) return loaded.failure();
    const std::string_view device = text::trim(device_id);
    // A blank device id matches no session but clears none either: the stored one is left alone.
    if (!loaded->session || device.empty()) return std::optional<AuthSession>{};
    // Both sides are trimmed, so a stored key " abc " matches the device "abc".
    if (text::trim(loaded->session->auth_from_key) == device) return std::move(loaded->session);

    // Another device's session: cleared, unless an operation that started
    // since the load moved the epoch on (then it is that operation's).
    auto cleared = delete_session_credentials(state, loaded->epoch, *deps.clock);
    // Only a failure is passed on. True and false both end in "no session", as the loaded one
    // belongs to another device either way.
    if (!cleared) return cleared.failure();
    return std::optional<AuthSession>{};
}

Result<SessionSummary> get_session_summary(runtime_state::SharedState& shared, SessionState& state,
                                           const SessionStoreDeps& deps) {
    std::string device_id;
    {
        auto view = shared.lock();
        if (!view) return fail(runtime_state::kSharedStateLockFailed);
        // Copied so that the shared state lock is released before the session is loaded or
        // cleared.
        device_id = (*view)->device_info.device_id;
    }
    auto session = load_device_session(state, device_id, deps);
    if (!session) return session.failure();
    return summarize_session(*session);
}

Result<SessionSummary> native_logout(SessionState& state, const SessionStoreDeps& deps) {
    deps.operation_log->record(kNativeLogout, "start");
    auto io = begin_session_io(state);
    if (!io) return io.failure();
    {
        auto fields = state.lock();
        if (!fields) return fields.failure();
        // No expected epoch and no `draining` check, unlike `delete_session_credentials`: an
        // explicit logout ends whichever session is current.
        if ((*fields)->epoch == kLastSessionEpoch) return session_epoch_exhausted_error();
        sign_out_in_memory(**fields, (*fields)->epoch + 1);
    }
    auto cleared = clear_session_credentials(*deps.clock);
    // Ends the session I/O before either outcome is returned. "done" is recorded only after a
    // complete clear, so a failed logout leaves just its "start" record from here.
    io->end();
    if (!cleared) return cleared.failure();
    deps.operation_log->record(kNativeLogout, "done authFrom=none sessionAvailable=false");
    return SessionSummary{};
}

}  // namespace pyrrox::session_store
