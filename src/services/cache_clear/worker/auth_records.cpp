#include "services/cache_clear/worker/auth_records.h"

#include <limits>

#include "services/cache_clear/store/session_seam.h"
#include "services/cache_clear/worker/operation_transaction.h"

namespace pyrrox::cache_clear_worker {
namespace {

using cache_clear::StoredOperation;

// `authRevision` + 1 with every sign-out record; never past its maximum.
Result<void> raise_auth_revision(StoredOperation& op) {
    if (op.auth_revision == std::numeric_limits<std::uint64_t>::max()) {
        return fail_code(cache_clear::kAuthRevisionExhausted);
    }
    ++op.auth_revision;
    return success();
}

}  // namespace

Result<cache_clear::Store> mark_cache_clear_auth_reset_pending(const cache_clear::CacheClearEnvironment& environment,
                                                               const std::string& operation_id,
                                                               const cache_clear::Snapshot& network, Clock& clock,
                                                               Sleeper& sleeper) {
    return change_cache_clear_operation(environment, operation_id, clock, sleeper,
                                        [&](StoredOperation& op) -> Result<void> {
                                            if (auto raised = raise_auth_revision(op); !raised) return raised;
                                            op.auth_reset_pending = true;
                                            op.network = network;
                                            return success();
                                        });
}

Result<cache_clear::Store> record_cache_clear_auth_result(const cache_clear::CacheClearEnvironment& environment,
                                                          const std::string& operation_id,
                                                          const cache_clear::MaintenanceAuthResult& result,
                                                          const std::vector<std::string>& auth_errors, bool cleared,
                                                          Clock& clock, Sleeper& sleeper) {
    return change_cache_clear_operation(environment, operation_id, clock, sleeper,
                                        [&](StoredOperation& op) -> Result<void> {
                                            if (auto raised = raise_auth_revision(op); !raised) return raised;
                                            op.auth_errors = auth_errors;
                                            op.auth_result = result;
                                            op.auth_cleared = cleared;
                                            op.auth_reset_pending = !cleared;
                                            return success();
                                        });
}

}  // namespace pyrrox::cache_clear_worker
