/*
 * Runs one store transaction whose change callback decides whether a new operation may start and,
 * if so, replaces the stored one. The liveness checks come first, then the previous operation's
 * leftover generation goes into the retired targets, and the size of that list is judged after
 * this addition. The new record is written last, because the earlier steps still read the previous
 * one. A failure returned from any step leaves the callback before the replacement.
 */
#include "services/cache_clear/operation/create_operation.h"

#include <algorithm>

#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_validation.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/store/target_rules.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::ProcessOwner;
using cache_clear::RetiredTarget;
using cache_clear::Store;
using cache_clear::StoredOperation;
using cache_clear::Target;

// A pid alone proves nothing, since the system reuses it: if the record holds pid 500 and pid 500
// now has another creation time, the answer is false. A failed read is passed on as a failure and
// not taken as "gone".
Result<bool> process_alive(const ProcessOwner& owner) {
    auto birth = cache_clear::read_cache_clear_process_identity(owner.pid);
    if (!birth) return birth.failure();
    return birth->has_value() && (*birth)->creation_time == owner.creation_time;
}

// The previous operation's generation, when it was never made active and is
// still on disk, joins the retired targets unless it is there already.
Result<void> queue_uncommitted_generation(const cache_clear::CacheClearEnvironment& environment, Store& store) {
    // Needs `store.operation` to be set; the caller tests it first.
    const StoredOperation& previous = *store.operation;
    // An active profile equal to the previous id means that the switch was committed, so the
    // folder is in use and must not be queued.
    if (store.active_profile == previous.id) return success();
    const Target generation = Target::generation(previous.id);
    auto folder = cache_clear::resolve_cache_clear_target_path(environment, generation);
    if (!folder) return folder.failure();
    auto identity = cache_clear::read_directory_identity(*folder);
    if (!identity) return identity.failure();
    if (!*identity) return success();
    // Compared by target alone, so an entry with another identity or other owners still counts as
    // queued.
    const bool queued = std::any_of(store.retired_targets.begin(), store.retired_targets.end(),
                                    [&](const RetiredTarget& retired) { return retired.target == generation; });
    if (queued) return success();
    RetiredTarget retired;
    retired.target = generation;
    retired.identity = **identity;
    retired.owners = {previous.owner};
    retired.operation_id = previous.id;
    retired.deferred_reason = std::string(kUncommittedGeneration);
    store.retired_targets.push_back(std::move(retired));
    return success();
}

// Fields not set here, such as `child`, keep their defaults, so nothing of the previous operation
// carries over.
StoredOperation new_operation(const cache_clear_progress::CacheClearProgress& progress, const ProcessOwner& owner) {
    StoredOperation operation;
    operation.id = progress.operation_id;
    operation.source = progress.source;
    operation.owner = owner;
    operation.phase = cache_clear::CacheClearPhase::Preparing;
    operation.worker_active = true;
    operation.clear_program_routing = progress.clear_program_routing;
    operation.started_at = progress.started_at;
    operation.updated_at = progress.updated_at;
    return operation;
}

}  // namespace

Result<bool> previous_owner_alive(const ProcessOwner& owner, const ProcessOwner& self, std::string_view stored_id,
                                  const cache_clear_progress::CacheClearProgress& current) {
    // This process is running, so asking the system about its own record would give true each
    // time; the live progress decides instead.
    if (owner.pid == self.pid && owner.creation_time == self.creation_time) {
        return stored_id == current.operation_id && current.worker_active;
    }
    return process_alive(owner);
}

Result<Store> create_cache_clear_operation(const CacheClearWorkerContext& context,
                                           const cache_clear_progress::CacheClearProgress& progress,
                                           const ProcessOwner& owner, Clock& clock, Sleeper& sleeper) {
    cache_clear::CacheClearTransaction transaction;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    transaction.change = [&](Store& store) -> Result<void> {
        if (store.operation) {
            const StoredOperation& previous = *store.operation;
            if (previous.worker_active) {
                auto alive = previous_owner_alive(previous.owner, owner, previous.id, progress);
                if (!alive) return alive.failure();
                if (*alive) return fail_code(kPreviousWorkerAlive);
            }
            // Checked even when the previous worker is no longer active, because the child is a
            // process of its own and can outlive it.
            if (previous.child) {
                auto alive = process_alive(*previous.child);
                if (!alive) return alive.failure();
                if (*alive) return fail_code(kPreviousWorkerAlive);
            }
            if (auto queued = queue_uncommitted_generation(context.environment, store); !queued) return queued;
        }
        // With 29 entries a clear may start; if the step above adds a thirtieth, it is refused.
        if (store.retired_targets.size() > kMaxRetiredBeforeOperation) return fail_code(cache_clear::kQueueFull);
        store.operation = new_operation(progress, owner);
        return success();
    };
    return cache_clear::run_cache_clear_transaction(context.environment, transaction);
}

}  // namespace pyrrox::cache_clear_operation
