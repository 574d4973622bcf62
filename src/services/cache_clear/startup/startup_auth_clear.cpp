/*
 * Carries out the remaining sign-out steps, then records their outcome in one transaction on the
 * stored operation. The results and the clock are reduced to two flags, clean and timed_out, which
 * choose both the stored phase and the returned code.
 */
#include "services/cache_clear/startup/startup_auth_clear.h"

#include <limits>
#include <vector>

#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/session_seam.h"
#include "services/cache_clear/worker/auth_errors.h"
#include "services/cache_clear/worker/operation_transaction.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/state/sealed_store/sealed_record.h"

namespace pyrrox::cache_clear_startup {

using cache_clear::CacheClearPhase;
using cache_clear::StoredOperation;
using cache_clear_worker::SealedContextStep;

Result<void> finish_startup_auth_clear(const cache_clear::CacheClearEnvironment& environment,
                                       const std::string& operation_id,
                                       std::chrono::steady_clock::time_point deadline,
                                       session_store::SessionState& session, Clock& clock, Sleeper& sleeper) {
    if (clock.steady_now() >= deadline) return fail_code(cache_clear::kDeadlineExceeded);
    const cache_clear::MaintenanceAuthResult result =
        cache_clear_worker::delete_session_credentials_for_cache_clear(session, clock);
    // The starting value keeps a skipped removal apart from one that was tried and failed; only
    // the skipped one counts as a timeout by itself.
    SealedContextStep sealed = SealedContextStep::NotAttempted;
    if (clock.steady_now() < deadline) {
        sealed = sealed_store::remove_active_node_context() ? SealedContextStep::Removed : SealedContextStep::Failed;
    }
    const std::vector<std::string> errors = cache_clear_worker::cache_clear_auth_errors(result, sealed);
    const bool clean = errors.empty();
    // The clock is read again because the removal takes time: one that starts in time and ends
    // late is a timeout even if it succeeded. The flag is fixed before the transaction, so slow
    // recording cannot make the stored and returned outcomes differ.
    const bool timed_out = sealed == SealedContextStep::NotAttempted || clock.steady_now() >= deadline;

    auto recorded = cache_clear_worker::change_cache_clear_operation(
        environment, operation_id, clock, sleeper, [&](StoredOperation& op) -> Result<void> {
            // Checked before any field changes: at the maximum, the unsigned increment would wrap
            // to 0.
            if (op.auth_revision == std::numeric_limits<std::uint64_t>::max()) {
                return fail_code(cache_clear::kAuthRevisionExhausted);
            }
            ++op.auth_revision;
            op.auth_cleared = clean;
            op.auth_reset_pending = !clean;
            op.auth_result = result;
            op.auth_errors = errors;
            op.worker_active = false;
            if (clean && !timed_out) {
                op.phase = CacheClearPhase::SwitchingProfile;
                // An older code must go, because profile_switch_pending turns down an operation
                // that still has one.
                op.error_code.reset();
            } else {
                op.phase = CacheClearPhase::Failed;
                // Lateness is tested first, here as in the returns below; auth_errors still lists
                // what went wrong.
                op.error_code = timed_out ? std::string(kStartupAuthTimeout.reason()) : std::string(kAuthClearPartial);
            }
            return success();
        });
    if (!recorded) return recorded.failure();
    if (timed_out) return fail_code(kStartupAuthTimeout);
    if (!clean) return fail_code(kStartupAuthPartial);
    return success();
}

}  // namespace pyrrox::cache_clear_startup
