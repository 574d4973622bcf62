/*
 * Polls the stored operation until neither of the processes it names is running, and hands back
 * the very reading that showed it. Each round reads the Store anew, so changes made to it between
 * rounds are taken into account.
 */
#include "services/cache_clear/startup/previous_worker_wait.h"

#include "services/cache_clear/startup/recovery_child_wait.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"

namespace pyrrox::cache_clear_startup {

Result<bool> recorded_process_alive(const cache_clear::ProcessOwner& process) {
    auto birth = cache_clear::read_cache_clear_process_identity(process.pid);
    if (!birth) return birth.failure();
    return birth->has_value() && (*birth)->creation_time == process.creation_time;
}

Result<cache_clear::Store> wait_for_previous_worker(const cache_clear::CacheClearEnvironment& environment,
                                                    const cache_clear::ProcessOwner& self,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const Clock& clock, Sleeper& sleeper) {
    for (;;) {
        auto read = cache_clear::read_cache_clear_state(environment);
        if (!read) return read.failure();
        const auto& op = read->store.operation;
        // op refers into read's store, so the store is moved out only where the function returns.
        if (!op) return std::move(read->store);
        bool running = false;
        if (op->worker_active && op->owner != self) {
            auto alive = recorded_process_alive(op->owner);
            if (!alive) return alive.failure();
            running = *alive;
        }
        // Asked separately because the child can still run when the worker is gone, or when the
        // worker was left out as this process.
        if (!running && op->child) {
            auto alive = recorded_process_alive(*op->child);
            if (!alive) return alive.failure();
            running = *alive;
        }
        if (!running) return std::move(read->store);
        // Checked after the processes, so a settled Store is returned even when the deadline has
        // already passed.
        if (clock.steady_now() >= deadline) return fail_code(kPreviousWorkerTimeout);
        sleeper.sleep_for(kPreviousWorkerPoll);
    }
}

}  // namespace pyrrox::cache_clear_startup
