#include "services/control/elevated_recovery/cache_clear_child.h"

#include <memory>

#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/worker/network_quiescence.h"
#include "services/cache_clear/worker/network_recovery.h"
#include "services/cache_clear/worker/recovery_failure.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::elevated_recovery {
namespace {

using cache_clear::RecoveryFailure;
using cache_clear::RecoveryStage;
using cache_clear::Snapshot;

}  // namespace

CacheClearChildOps cache_clear_child_ops() {
    CacheClearChildOps ops;
    ops.environment = [] { return cache_clear::resolve_cache_clear_environment(); };
    ops.own_identity = [] { return cache_clear_operation::current_process_owner(); };
    ops.quiesce = [](Deadline deadline) { return cache_clear_worker::quiesce_network_for_cache_clear(std::nullopt, deadline); };
    ops.recover = [](std::string_view operation_id, const Snapshot& observed, Deadline deadline) {
        // The elevated child has no kernel of its own to stop.
        const auto state = std::make_shared<kernel_process::KernelProcessState>();
        const cache_clear_worker::KernelCleanupContext kernel{state.get(), std::nullopt};
        return cache_clear_worker::recover_network_for_cache_clear(operation_id, observed, kernel, deadline);
    };
    return ops;
}

std::string format_recovery_failure_message(const RecoveryFailure& failure) {
    return std::string(cache_clear_worker::recovery_stage_display_name(failure.stage)) + ": " +
           std::string(cache_clear_worker::recovery_cause_display_name(failure.cause));
}

Result<void, RecoveryFailure> run_cache_clear_child_recovery(const cache_clear::CacheClearEnvironment& environment,
                                                             const CacheClearChildClaim& claim,
                                                             const CacheClearChildOps& ops) {
    const std::uint64_t d = claim.revision;
    const Deadline deadline = ops.store.clock->steady_now() + kChildRecoveryBudget;
    auto observed = ops.quiesce(deadline);
    if (!observed) return cache_clear_worker::make_recovery_failure(d, RecoveryStage::Preflight, observed.error());
    if (observed->revision != d) {
        RecoveryFailure moved = cache_clear_worker::make_recovery_failure(
            d, RecoveryStage::Preflight, cache_clear_worker::kConcurrentIntent.name());
        moved.observed_revision = observed->revision;
        return moved;
    }
    auto recovered = ops.recover(claim.operation_id, *observed, deadline);
    if (!recovered) return std::move(recovered).failure();
    const auto receipt_failure = [&](const Error& failure) {
        return cache_clear_worker::make_recovery_failure(d, RecoveryStage::Receipt, failure.message);
    };
    if (auto clean = cache_clear_worker::require_clean_recovery_result(*recovered, d); !clean) {
        return receipt_failure(clean.failure());
    }
    if (auto receipt = record_cache_clear_child_receipt(environment, claim, *recovered, ops.store); !receipt) {
        return receipt_failure(receipt.failure());
    }
    return {};
}

Result<void> run_cache_clear_child(const uuid::Uuid& operation, std::uint64_t revision, const ParentIdentity& gui,
                                   const NetworkRecoveryServices& services, const CacheClearChildOps& ops) {
    auto admin = services.is_running_as_admin();
    if (!admin) return admin.failure();
    if (!*admin) return fail(kCacheClearChildNeedsElevation);
    if (auto parent = services.check_recovery_parent_identity(gui); !parent) return parent.failure();
    auto environment = ops.environment();
    if (!environment) return environment.failure();
    auto child = ops.own_identity();
    if (!child) return child.failure();
    CacheClearChildClaim claim{uuid::to_canonical_text(operation), revision, gui, *child};
    if (auto claimed = claim_cache_clear_operation(*environment, claim, ops.store); !claimed) return claimed;
    if (auto again = ops.own_identity(); !again) return again.failure();
    auto recovered = run_cache_clear_child_recovery(*environment, claim, ops);
    if (recovered) return success();
    (void)record_cache_clear_child_failure(*environment, claim, recovered.failure(), ops.store);
    return fail(format_recovery_failure_message(recovered.failure()));
}

}  // namespace pyrrox::elevated_recovery
