// The body of a cache clear once its operation is recorded: the inspection,
// the network observed and recorded, the session drained, the network
// recovered and recorded, the sign-out on a network still settled, the
// program-routing reset when asked, the new profile generation made active,
// and the restart: marked in the store and the progress, the diagnostics
// observer drained, the startup report flushed, the client restarted. The
// gate's two cache-clear flags are released on every way out unless
// disarmed; the session drain ends on every failure once it began, and a
// success disarms it, so the old session stays closed until the restart.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_shell.h"
#include "platform/files.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/operation/inspection.h"
#include "services/cache_clear/operation/worker_context.h"
#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/state_records.h"
#include "services/cache_clear/worker/network_recovery.h"

namespace pyrrox::cache_clear_operation {

inline constexpr std::string_view kNetworkUnknown = "network_unknown";
inline constexpr std::string_view kAuthBusy = "auth_busy";
inline constexpr std::string_view kNetworkChanged = "network_changed";
inline constexpr std::string_view kProfileCreateFailed = "profile_create_failed";
inline constexpr std::string_view kProfileCommitFailed = "profile_commit_failed";
inline constexpr std::uint64_t kClearingLoginSeconds = 10;
inline constexpr std::uint64_t kSwitchingProfileSeconds = 2;
inline constexpr std::uint64_t kRecoveringSeconds = 120;

using Deadline = std::chrono::steady_clock::time_point;

// The steps that reach the machine beyond the store and the session; each
// left empty is the real one. Tests script them.
struct CacheClearSequenceSteps {
    std::function<cache_clear_progress::CacheClearResult<CacheClearInspection>(
        cache_clear_progress::CacheClearOperationHandle&, const CacheClearWorkerContext&,
        const std::optional<std::string>& active_profile)>
        inspect;
    std::function<Result<cache_clear::Snapshot>(const platform::Path& resources, Deadline)> quiesce;
    std::function<Result<cache_clear::Snapshot, cache_clear::RecoveryFailure>(
        std::string_view operation_id, const cache_clear::Snapshot& observed,
        const cache_clear_worker::KernelCleanupContext& kernel, Deadline)>
        recover;
    std::function<Result<cache_clear::Snapshot>(const platform::Path& resources, Deadline)> quiesce_settled;
    std::function<cache_clear_progress::CacheClearOutcome(cache_clear_progress::CacheClearOperationHandle&,
                                                          const cache_clear::CacheClearEnvironment&,
                                                          session_store::SessionState&, const cache_clear::Snapshot&)>
        sign_out;
    std::function<cache_clear_progress::CacheClearOutcome(cache_clear_progress::CacheClearOperationHandle&,
                                                          const cache_clear::CacheClearEnvironment&)>
        program_routing;
    std::function<Result<platform::Path>(const cache_clear::CacheClearEnvironment&, std::string_view operation_id)>
        create_generation;
    std::function<void()> drain_observer;
    std::function<void(platform::DesktopShell&)> flush_startup_report;
    std::function<Result<void>(platform::DesktopShell&)> request_restart;
};

// The phase and seconds of the recovery stage the observed decision asks for:
// "clean" the inspection again for 5 s, "waitExistingHost" and "recover"
// their own phases for 120 s.
std::pair<cache_clear::CacheClearPhase, std::uint64_t> recovery_stage_of(cache_clear::CacheClearDecision decision);

// The outcome: success once the restart was handed over, else the failing
// step's own outcome or its code ("network_unknown", "auth_busy",
// "network_recovery_failed" with the recovery's record, "network_changed",
// "profile_create_failed", "profile_commit_failed", "metadata_failed",
// "restart_not_ready") with the step's text as detail. `active_profile` is
// the one the operation was recorded with.
cache_clear_progress::CacheClearOutcome run_cache_clear_sequence(
    cache_clear_progress::CacheClearOperationHandle& handle, const CacheClearWorkerContext& context,
    const std::optional<std::string>& active_profile, bool disarm_gate_release,
    const CacheClearSequenceSteps& steps = {});

}  // namespace pyrrox::cache_clear_operation
