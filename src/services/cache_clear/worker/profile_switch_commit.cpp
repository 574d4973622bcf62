#include "services/cache_clear/worker/profile_switch_commit.h"

#include <algorithm>

#include "foundation/timestamp.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/profile_generation.h"

namespace pyrrox::cache_clear_worker {

using cache_clear::CacheClearPhase;
using cache_clear::RetiredTarget;
using cache_clear::Store;
using cache_clear::Target;

namespace {

bool already_retired(const Store& store, const RetiredTarget& planned) {
    return std::any_of(store.retired_targets.begin(), store.retired_targets.end(), [&](const RetiredTarget& kept) {
        return kept.target == planned.target && kept.identity == planned.identity;
    });
}

}  // namespace

Result<Store> commit_cache_clear_profile_switch(const cache_clear::CacheClearEnvironment& environment,
                                                const std::string& operation_id,
                                                const std::optional<std::string>& expected_active,
                                                const std::vector<RetiredTarget>& planned, Clock& clock,
                                                Sleeper& sleeper) {
    cache_clear::CacheClearTransaction transaction;
    transaction.clock = &clock;
    transaction.sleeper = &sleeper;
    transaction.change = [&](Store& store) -> Result<void> {
        if (!store.operation) return fail_code(cache_clear::kOperationMissing);
        const cache_clear::StoredOperation& op = *store.operation;
        if (op.id != operation_id) return fail_code(kProfileCommitRejected);
        const bool ready = store.active_profile == expected_active && op.auth_cleared && !op.auth_reset_pending &&
                           op.phase == CacheClearPhase::SwitchingProfile && !op.error_code;
        if (!ready) return fail_code(kProfileCommitRejected);

        auto folder = cache_clear::resolve_cache_clear_target_path(environment, Target::generation(operation_id));
        if (!folder) return folder.failure();
        auto identity = cache_clear::read_directory_identity(*folder);
        if (!identity) return identity.failure();
        if (!*identity) return fail_code(kNewProfileMissing);

        for (const RetiredTarget& target : planned) {
            if (target.operation_id != operation_id) return fail_code(kTargetOwnerChanged);
            if (!already_retired(store, target)) store.retired_targets.push_back(target);
        }
        store.active_profile = operation_id;
        store.operation->updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
        return success();
    };
    return cache_clear::run_cache_clear_transaction(environment, transaction);
}

}  // namespace pyrrox::cache_clear_worker
