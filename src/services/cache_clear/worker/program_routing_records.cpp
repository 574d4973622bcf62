#include "services/cache_clear/worker/program_routing_records.h"

#include "services/cache_clear/worker/operation_transaction.h"

namespace pyrrox::cache_clear_worker {

using cache_clear::StoredOperation;

Result<cache_clear::Store> mark_program_routing_reset_started(const cache_clear::CacheClearEnvironment& environment,
                                                              const std::string& operation_id, Clock& clock,
                                                              Sleeper& sleeper) {
    return change_cache_clear_operation(environment, operation_id, clock, sleeper,
                                        [](StoredOperation& op) -> Result<void> {
                                            op.program_routing_reset_started = true;
                                            return success();
                                        });
}

Result<cache_clear::Store> record_program_routing_reset_result(const cache_clear::CacheClearEnvironment& environment,
                                                               const std::string& operation_id, bool cleared,
                                                               Clock& clock, Sleeper& sleeper) {
    return change_cache_clear_operation(environment, operation_id, clock, sleeper,
                                        [cleared](StoredOperation& op) -> Result<void> {
                                            op.program_routing_cleared = cleared;
                                            return success();
                                        });
}

}  // namespace pyrrox::cache_clear_worker
