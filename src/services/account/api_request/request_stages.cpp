#include "services/account/api_request/request_stages.h"

#include "services/kernel/kernel_process/runtime_health_check.h"
#include "services/kernel/security_posture/security_posture.h"

namespace pyrrox::api_request {

Result<StagePassed> run_security_posture_stage(const RequestDeadline& deadline,
                                               const std::optional<platform::Path>& resource_dir) {
    if (auto left = deadline.check(kSecurityPostureStage); !left) return std::move(left).failure();
    if (auto required = security_posture::require_security_posture(resource_dir, deadline.remaining()); !required) {
        return std::move(required).failure();
    }
    return StagePassed{};
}

Result<settings::SettingsSnapshotLoad> run_settings_snapshot_stage(const RequestDeadline& deadline,
                                                                   PoisonableMutex& lock) {
    if (auto left = deadline.check(kSettingsSnapshotStage); !left) return std::move(left).failure();
    return settings::load_settings_with_deadline(deadline.remaining(), deadline.clock(), deadline.sleeper(), lock);
}

Result<runtime_state::ProxyHealth> run_runtime_health_stage(const RequestDeadline& deadline,
                                                            kernel_process::KernelProcessState& kernel,
                                                            runtime_state::SharedState& shared) {
    if (auto left = deadline.check(kRuntimeHealthStage); !left) return std::move(left).failure();
    // The budget is taken once, here; the check itself never waits past it.
    const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remaining());
    auto status = kernel_process::runtime_health_check(kernel, budget, deadline.clock(), deadline.sleeper());
    if (!status) return std::move(status).failure();
    auto view = lock_within_request_deadline(shared, deadline, kSharedStateHealthLock);
    if (!view) return std::move(view).failure();
    (*view)->proxy_health = status->health;
    return status->health;
}

Result<StageTask<runtime_state::ProxyHealth>> check_runtime_health_stage(
    WorkerPool& pool, const RequestDeadline& deadline, std::shared_ptr<kernel_process::KernelProcessState> kernel,
    std::shared_ptr<runtime_state::SharedState> shared) {
    return start_stage_task<runtime_state::ProxyHealth>(
        pool, deadline, kRuntimeHealthStage,
        [deadline, kernel = std::move(kernel), shared = std::move(shared)] {
            return run_runtime_health_stage(deadline, *kernel, *shared);
        });
}

}  // namespace pyrrox::api_request
