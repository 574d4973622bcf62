// One store transaction on the operation a step belongs to: the Store must
// hold an operation of that id ("cache_clear_operation_missing" /
// "cache_clear_operation_superseded"), the step changes it (its failure
// leaves the file as it was), and `updatedAt` becomes now.
#pragma once

#include <functional>
#include <string>

#include "foundation/clock.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

Result<cache_clear::Store> change_cache_clear_operation(
    const cache_clear::CacheClearEnvironment& environment, const std::string& operation_id, Clock& clock,
    Sleeper& sleeper, const std::function<Result<void>(cache_clear::StoredOperation&)>& change);

}  // namespace pyrrox::cache_clear_worker
