/*
 * Translates between the session store's types and the cache-clear Store. A read copies the stored
 * operation into the session store's record, a process check compares a recorded stamp with the
 * process now running under that id, and a supersede edits the operation in a transaction. The
 * auth revision links the first and the last: a supersede goes through only while the stored
 * revision equals the one passed in.
 */
#include "services/cache_clear/store/session_seam.h"

#include <limits>

#include "foundation/timestamp.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_transaction.h"

namespace pyrrox::cache_clear {

using session_store::ProcessPresence;
using session_store::ProcessStamp;
using session_store::RecordedCacheClearOperation;

Result<std::optional<RecordedCacheClearOperation>> StoreCacheClearSeam::read_operation() {
    auto environment = resolve_cache_clear_environment();
    if (!environment) return environment.failure();
    auto read = read_cache_clear_state(*environment);
    if (!read) return read.failure();
    // Having no operation is an ordinary answer, kept apart from a state that could not be read.
    if (!read->store.operation) return std::optional<RecordedCacheClearOperation>{};
    const StoredOperation& op = *read->store.operation;
    RecordedCacheClearOperation recorded;
    recorded.id = op.id;
    recorded.worker_active = op.worker_active;
    recorded.owner = ProcessStamp{op.owner.pid, op.owner.creation_time};
    if (op.child) recorded.child = ProcessStamp{op.child->pid, op.child->creation_time};
    recorded.auth_reset_pending = op.auth_reset_pending;
    recorded.auth_cleared = op.auth_cleared;
    recorded.auth_result_present = op.auth_result.has_value();
    recorded.auth_revision = op.auth_revision;
    recorded.completed = op.phase == CacheClearPhase::Completed;
    return std::optional<RecordedCacheClearOperation>{std::move(recorded)};
}

// A lookup that cannot decide is returned as a failure, not as Gone, so a process that merely
// could not be opened is not taken for one that ended.
Result<ProcessPresence> StoreCacheClearSeam::check_process(const ProcessStamp& process) {
    auto birth = read_cache_clear_process_identity(process.pid);
    if (!birth) return birth.failure();
    // A reused id names another process: the recorded one is gone.
    if (!*birth || (*birth)->creation_time != process.creation_time) return ProcessPresence::Gone;
    return ProcessPresence::Alive;
}

Result<void> StoreCacheClearSeam::supersede(const std::string& id, std::uint64_t auth_revision) {
    auto environment = resolve_cache_clear_environment();
    if (!environment) return environment.failure();
    CacheClearTransaction transaction;
    transaction.operation_id = id;
    transaction.clock = &clock_;
    transaction.sleeper = &sleeper_;
    transaction.change = [&](Store& store) -> Result<void> {
        // There is no check for an operation here; the dereference relies on the transaction being
        // bound to `operation_id`.
        StoredOperation& op = *store.operation;
        // With 4 stored and 4 passed in, the revision becomes 5; a second call with 4 then fails
        // here and changes nothing.
        if (op.auth_revision != auth_revision) return fail_code(kOperationSuperseded);
        // An unsigned increment at the maximum would wrap to 0 and could match a revision used
        // long before.
        if (op.auth_revision == std::numeric_limits<std::uint64_t>::max()) return fail_code(kAuthRevisionExhausted);
        ++op.auth_revision;
        op.auth_reset_pending = false;
        op.auth_cleared = false;
        op.auth_result.reset();
        op.worker_active = false;
        op.phase = CacheClearPhase::Failed;
        op.error_code = std::string(kAuthSuperseded);
        op.updated_at = timestamp::format_rfc3339_utc(clock_.wall_now());
        return success();
    };
    auto committed = run_cache_clear_transaction(*environment, transaction);
    if (!committed) return committed.failure();
    return success();
}

StoreCacheClearSeam& store_cache_clear_seam() {
    // Built on the first call with the default clock and sleeper; the language makes that
    // initialisation happen once even with several threads.
    static StoreCacheClearSeam seam;
    return seam;
}

}  // namespace pyrrox::cache_clear
