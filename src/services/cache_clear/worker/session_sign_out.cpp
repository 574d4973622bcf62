/*
 * Signs the account session out in two steps: first in memory, then in the credential store. Both
 * write the session tombstone before the destructive part, so an interruption leaves a mark on
 * disk. The shared session state is touched only under its lock, which is released before file and
 * credential work.
 */
#include "services/cache_clear/worker/session_sign_out.h"

#include <limits>

#include "services/account/session_store/credential_entries.h"
#include "services/account/session_store/tombstone.h"

namespace pyrrox::cache_clear_worker {
namespace {

using session_store::SessionFields;
using session_store::SessionState;

constexpr std::uint64_t kEpochMax = std::numeric_limits<std::uint64_t>::max();

// The caller must hold the lock and have ruled out the maximum epoch, or the increment would wrap
// to 0.
void sign_out_in_memory(SessionFields& fields) {
    ++fields.epoch;
    fields.session.reset();
    fields.loaded = true;
}

// The lock is released on return, so the answer can age while the tombstone is written; the caller
// therefore tests the epoch again before raising it.
Result<void> check_drained(SessionState& state) {
    auto fields = state.lock();
    if (!fields) return fields.failure();
    if (!(*fields)->draining || (*fields)->in_flight_io != 0) return fail_code(kAuthNotDrained);
    if ((*fields)->epoch == kEpochMax) return session_store::session_epoch_exhausted_error();
    return success();
}

Result<void> write_cache_clear_tombstone(const Clock& clock) {
    auto path = session_store::session_tombstone_path();
    if (!path) return path.failure();
    return session_store::write_session_tombstone(*path, session_store::kTombstoneCacheClear, clock);
}

}  // namespace

Result<void> clear_session_for_cache_clear(SessionState& state, const Clock& clock) {
    if (auto drained = check_drained(state); !drained) return drained;
    // The file comes first: if it cannot be written, the session in memory stays as it was.
    if (auto written = write_cache_clear_tombstone(clock); !written) return written;
    auto fields = state.lock();
    if (!fields) return fields.failure();
    if ((*fields)->epoch == kEpochMax) return session_store::session_epoch_exhausted_error();
    sign_out_in_memory(**fields);
    return success();
}

cache_clear::MaintenanceAuthResult delete_session_credentials_for_cache_clear(SessionState& state, const Clock& clock) {
    cache_clear::MaintenanceAuthResult result;
    {
        auto fields = state.lock();
        if (!fields || (*fields)->epoch == kEpochMax) {
            result.error_code = std::string(kAuthTombstoneOrStateFailed);
            return result;
        }
        sign_out_in_memory(**fields);
    }
    if (!write_cache_clear_tombstone(clock)) {
        result.error_code = std::string(kAuthTombstoneOrStateFailed);
        return result;
    }
    result.tombstone_written = true;

    bool all_cleared = true;
    for (const auto& [service, entry] : kSignOutCredentials) {
        // The deletion runs before the flags are combined, so an earlier failure cannot
        // short-circuit it. If the second entry fails, the other three are still tried and the
        // result lists all four.
        const bool cleared = session_store::delete_credential_entry(service, entry).ok();
        all_cleared = all_cleared && cleared;
        result.credentials.push_back(cache_clear::CredentialClearOutcome{{}, std::string(service), std::string(entry), cleared});
    }
    if (!all_cleared) {
        result.error_code = std::string(kCredentialDeleteFailed);
        return result;
    }
    auto path = session_store::session_tombstone_path();
    if (!path || !session_store::remove_session_tombstone(*path)) {
        result.error_code = std::string(kAuthTombstoneOrStateFailed);
        return result;
    }
    result.tombstone_removed = true;
    return result;
}

}  // namespace pyrrox::cache_clear_worker
