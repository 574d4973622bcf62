#include "services/cache_clear/worker/network_recovery.h"

#include <algorithm>
#include <limits>

#include "foundation/timestamp.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/worker/recovery_failure.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "vocabulary/uuid.h"

namespace pyrrox::cache_clear_worker {

using cache_clear::CacheClearDecision;
using cache_clear::RecoveryFailure;
using cache_clear::RecoveryStage;
using cache_clear::Snapshot;
using elevated_recovery::ParentIdentity;

namespace {

using Recovered = Result<Snapshot, RecoveryFailure>;

bool passed(std::chrono::steady_clock::time_point deadline, const RecoveryOps& ops) {
    return ops.quiescence.clock->steady_now() >= deadline;
}

Result<void> check_deadline(std::chrono::steady_clock::time_point deadline, const RecoveryOps& ops) {
    return cache_clear::check_cache_clear_deadline(deadline, *ops.quiescence.clock);
}

// The intent as the steps after the stop expect it: that revision, nothing wanted.
Result<void> require_stopped_intent(std::uint64_t expected_revision, const RecoveryOps& ops) {
    auto state = runtime_state_store::load_runtime_state(*ops.quiescence.clock, *ops.quiescence.sleeper);
    if (!state) return state.failure();
    if (state->intent_revision != expected_revision || state->desired_running) return fail_code(kConcurrentIntent);
    return success();
}

// Step 5: nothing left, and exactly the revision the recovery wrote last.
Recovered final_inspection(std::uint64_t revision, std::optional<platform::Path> resource_folder,
                           std::chrono::steady_clock::time_point deadline, const RecoveryOps& ops) {
    const auto failure = [&](std::string_view text) { return make_recovery_failure(revision, RecoveryStage::FinalInspect, text); };
    if (passed(deadline, ops)) return failure(cache_clear::kDeadlineExceeded.name());
    auto inspected = quiesce_network_for_cache_clear(resource_folder, deadline, ops.quiescence);
    if (!inspected) return failure(inspected.error());
    if (passed(deadline, ops)) return failure(cache_clear::kDeadlineExceeded.name());
    if (inspected->revision != revision) {
        RecoveryFailure concurrent = failure(kConcurrentIntent.name());
        concurrent.observed_revision = inspected->revision;
        return concurrent;
    }
    if (inspected->decision != CacheClearDecision::Clean) {
        RecoveryFailure residue = failure(kNetworkResidueRemains.name());
        residue.observed_revision = revision;
        return residue;
    }
    return std::move(inspected).value();
}

// Step 6: a clean snapshot confirmed by a second look.
Recovered confirm_clean(std::uint64_t revision, std::optional<platform::Path> resource_folder,
                        std::chrono::steady_clock::time_point deadline, const RecoveryOps& ops) {
    const auto failure = [&](std::string_view text) { return make_recovery_failure(revision, RecoveryStage::Preflight, text); };
    auto inspected = quiesce_network_for_cache_clear(resource_folder, deadline, ops.quiescence);
    if (!inspected) return failure(inspected.error());
    if (passed(deadline, ops)) return failure(cache_clear::kDeadlineExceeded.name());
    if (inspected->revision != revision || inspected->decision != CacheClearDecision::Clean) {
        RecoveryFailure concurrent = failure(kConcurrentIntent.name());
        concurrent.observed_revision = inspected->revision;
        return concurrent;
    }
    return std::move(inspected).value();
}

}  // namespace

RecoveryOps recovery_ops() {
    RecoveryOps ops;
    ops.is_running_as_admin = [] { return runtime_host_presence::is_running_as_admin(); };
    ops.current_parent = [] { return elevated_recovery::check_recovery_parent_identity(std::nullopt); };
    ops.launch_elevated = [](const elevated_recovery::ElevatedRecoveryRequest& request) {
        return elevated_recovery::launch_elevated_network_recovery(request);
    };
    ops.environment = [] { return cache_clear::resolve_cache_clear_environment(); };
    return ops;
}

Result<std::uint64_t> stop_runtime_intent_for_cache_clear(std::uint64_t expected_revision,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          const RecoveryOps& ops) {
    Clock& clock = *ops.quiescence.clock;
    startup_recovery::ResourceLockDeadlineScope lock_deadline(inspection_lock_deadline(deadline, clock));
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, *ops.quiescence.sleeper);
    if (!coordinator) return coordinator.failure();
    auto locked = runtime_state_store::LockedRuntimeState::open(clock, *ops.quiescence.sleeper);
    if (!locked) return locked.failure();
    runtime_state::RuntimeIntentV2 intent = locked->files().intent;
    if (intent.revision != expected_revision) {
        return runtime_state_store::make_intent_revision_stale_error(expected_revision, intent.revision);
    }
    auto next = runtime_state_store::next_intent_revision(expected_revision);
    if (!next) return next.failure();
    intent.revision = *next;
    intent.desired_running = false;
    intent.schema_version = runtime_state::kRuntimeSchemaVersion;
    intent.updated_at = timestamp::format_rfc3339_utc(clock.wall_now());
    if (auto written = runtime_state_store::write_runtime_intent(locked->paths().intent, intent); !written) {
        return written.failure();
    }
    return *next;
}

Result<void> wait_runtime_host_exit_for_cache_clear(std::uint64_t creation_time, std::uint32_t pid,
                                                    std::uint64_t expected_revision,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const RecoveryOps& ops) {
    for (;;) {
        auto running = cache_clear::read_cache_clear_process_identity(pid);
        if (!running) return running.failure();
        if (!*running || (*running)->creation_time != creation_time) return check_deadline(deadline, ops);
        if (auto intent = require_stopped_intent(expected_revision, ops); !intent) return intent;
        if (passed(deadline, ops)) return fail_code(kHostExitTimeout);
        ops.quiescence.sleeper->sleep_for(kHostExitPoll);
    }
}

Result<std::uint64_t> clean_network_for_cache_clear(const KernelCleanupContext& kernel,
                                                    std::uint64_t expected_revision,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    const RecoveryOps& ops) {
    Clock& clock = *ops.quiescence.clock;
    startup_recovery::ResourceLockDeadlineScope lock_deadline(deadline);
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, *ops.quiescence.sleeper);
    if (!coordinator) return coordinator.failure();
    if (auto intent = require_stopped_intent(expected_revision, ops); !intent) return intent.failure();

    kernel_process::KernelProcessState own_state;
    kernel_process::KernelProcessState& state = kernel.state ? *kernel.state : own_state;
    const auto errors = kernel_launch::startup_cleanup(state, kernel.resource_folder, ops.cleanup);
    if (auto joined = kernel_launch::join_error_list(errors)) return fail(*joined);
    if (auto on_time = check_deadline(deadline, ops); !on_time) return on_time.failure();
    if (auto cleared = kill_switch_cleanup::clear_wfp_policy_with_leases(clock); !cleared) return cleared.failure();
    if (auto on_time = check_deadline(deadline, ops); !on_time) return on_time.failure();
    return runtime_publication::persist_runtime_clear_tombstone(expected_revision, clock, *ops.quiescence.sleeper);
}

Result<cache_clear::StoredOperation> check_recovery_child_receipt(const cache_clear::Store& store, std::string_view operation_id,
                                                         const ParentIdentity& owner, std::uint64_t expected_revision) {
    if (!store.operation) return fail_code(cache_clear::kOperationMissing);
    const cache_clear::StoredOperation& operation = *store.operation;
    if (!operation.child) return fail_code(kRecoveryChildMissing);
    const bool same_owner = operation.id == operation_id && operation.owner.pid == owner.pid &&
                            operation.owner.creation_time == owner.creation_time &&
                            operation.expected_runtime_revision == expected_revision &&
                            operation.phase == cache_clear::CacheClearPhase::Recovering && operation.worker_active &&
                            !operation.auth_reset_pending && !operation.auth_cleared && !operation.error_code;
    if (!same_owner) return fail_code(kRecoveryOwnerChanged);
    auto child = cache_clear::read_cache_clear_process_identity(operation.child->pid);
    if (!child) return child.failure();
    if (*child && (*child)->creation_time == operation.child->creation_time) return fail_code(kRecoveryChildStillActive);
    return operation;
}


Result<std::uint64_t> check_recovery_result_receipt(const cache_clear::Store& store, std::string_view operation_id,
                                                    const ParentIdentity& owner, std::uint64_t expected_revision) {
    auto operation = check_recovery_child_receipt(store, operation_id, owner, expected_revision);
    if (!operation) return operation.failure();
    if (!operation->recovery_result) return fail_code(kRecoveryResultMissing);
    if (auto clean = require_clean_recovery_result(*operation->recovery_result, expected_revision); !clean) {
        return clean.failure();
    }
    return operation->recovery_result->revision;
}

Result<std::uint64_t, RecoveryFailure> run_elevated_cache_clear_recovery(std::string_view operation_id,
                                                                         std::uint64_t expected_revision,
                                                                         const RecoveryOps& ops) {
    const std::uint64_t d = expected_revision;
    auto operation = uuid::parse_uuid(operation_id);
    if (!operation) return make_elevated_child_failure(d, kOperationIdInvalid.name());
    auto parent = ops.current_parent();
    if (!parent) return make_elevated_child_failure(d, parent.error());

    elevated_recovery::ElevatedRecoveryRequest request;
    request.action = network_recovery::NetworkRecoveryAction::Clear;
    request.runtime_host_parent = *parent;
    request.cache_clear_claim = elevated_recovery::CacheClearClaim{d, *operation};
    const Result<void> launched = ops.launch_elevated(request);

    auto environment = ops.environment();
    if (launched) {
        if (!environment) return make_elevated_child_failure(d, environment.error());
        auto store = cache_clear::read_cache_clear_state(*environment);
        if (!store) return make_recovery_failure(d, RecoveryStage::Receipt, store.error());
        auto receipt = check_recovery_result_receipt(store->store, operation_id, *parent, d);
        if (!receipt) return make_recovery_failure(d, RecoveryStage::Receipt, receipt.error());
        return *receipt;
    }
    // The launch failed: the child's own record of its failure, when the store
    // still shows this operation waiting on an ended child, says more.
    RecoveryFailure classified = make_elevated_child_failure(d, launched.error());
    if (!environment) return classified;
    auto store = cache_clear::read_cache_clear_state(*environment);
    if (!store) return classified;
    auto receipt = check_recovery_child_receipt(store->store, operation_id, *parent, d);
    if (receipt && receipt->recovery_failure) return *receipt->recovery_failure;
    return classified;
}

Result<Snapshot, RecoveryFailure> recover_network_for_cache_clear(std::string_view operation_id,
                                                                  const Snapshot& snapshot,
                                                                  const KernelCleanupContext& kernel,
                                                                  std::chrono::steady_clock::time_point deadline,
                                                                  const RecoveryOps& ops) {
    std::uint64_t d = snapshot.revision;
    const auto failure = [&](RecoveryStage stage, std::string_view text) { return make_recovery_failure(d, stage, text); };
    if (passed(deadline, ops)) return failure(RecoveryStage::Preflight, cache_clear::kDeadlineExceeded.name());
    switch (snapshot.decision) {
        case CacheClearDecision::Clean:
            return confirm_clean(d, kernel.resource_folder, deadline, ops);
        case CacheClearDecision::WaitExistingHost:
            if (snapshot.host) {
                auto ended = wait_runtime_host_exit_for_cache_clear(snapshot.host->creation_time, snapshot.host->pid,
                                                                    d, deadline, ops);
                if (!ended) return failure(RecoveryStage::WaitHost, ended.error());
            }
            return final_inspection(d, kernel.resource_folder, deadline, ops);
        case CacheClearDecision::Recover:
            break;
    }
    auto admin = ops.is_running_as_admin();
    if (!admin) return failure(RecoveryStage::Elevation, admin.error());
    if (passed(deadline, ops)) return failure(RecoveryStage::Elevation, cache_clear::kDeadlineExceeded.name());
    if (!*admin) {
        auto child = run_elevated_cache_clear_recovery(operation_id, d, ops);
        if (!child) return std::move(child).failure();
        return final_inspection(*child, kernel.resource_folder, deadline, ops);
    }
    auto stopped = stop_runtime_intent_for_cache_clear(d, deadline, ops);
    if (!stopped) return failure(RecoveryStage::StopIntent, stopped.error());
    d = *stopped;
    if (snapshot.host) {
        auto ended =
            wait_runtime_host_exit_for_cache_clear(snapshot.host->creation_time, snapshot.host->pid, d, deadline, ops);
        if (!ended) return failure(RecoveryStage::WaitHost, ended.error());
    }
    if (passed(deadline, ops)) return failure(RecoveryStage::Cleanup, cache_clear::kDeadlineExceeded.name());
    auto tombstone = clean_network_for_cache_clear(kernel, d, deadline, ops);
    if (!tombstone) return failure(RecoveryStage::Cleanup, tombstone.error());
    d = *tombstone;
    return final_inspection(d, kernel.resource_folder, deadline, ops);
}

}  // namespace pyrrox::cache_clear_worker
