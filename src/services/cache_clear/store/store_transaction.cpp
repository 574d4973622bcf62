#include "services/cache_clear/store/store_transaction.h"

#include <utility>

#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_lock.h"

namespace pyrrox::cache_clear {

Result<Store> run_cache_clear_transaction(const CacheClearEnvironment& environment,
                                          const CacheClearTransaction& transaction) {
    // Held until this returns, whichever way it returns.
    auto lock = open_cache_clear_store_lock(environment, *transaction.clock, *transaction.sleeper);
    if (!lock) return lock.failure();
    auto read = read_cache_clear_state(environment);
    if (!read) return read.failure();
    if (transaction.expected_revision && read->store.state_revision != *transaction.expected_revision) {
        return fail_code(kStateConcurrentChange);
    }
    if (read->repaired) {
        if (auto kept = preserve_cache_clear_state_history(environment, read->store.state_revision); !kept) {
            return kept.failure();
        }
    }
    Store store = std::move(read->store);
    if (transaction.operation_id) {
        if (!store.operation) return fail_code(kOperationMissing);
        if (store.operation->id != *transaction.operation_id) return fail_code(kOperationSuperseded);
    }
    if (transaction.change) {
        if (auto changed = transaction.change(store); !changed) return changed.failure();
    }
    auto committed = commit_cache_clear_state(environment, std::move(store));
    release_cache_clear_store_lock(std::move(lock).value());
    return committed;
}

}  // namespace pyrrox::cache_clear
