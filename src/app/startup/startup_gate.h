// The startup coordinator, the body of "cache-startup-worker": each run resets
// the startup status, starts the network phase on "startup-offline-recovery",
// runs the cache-clear start-up (the continuation), waits for the network
// phase, publishes the result and then either closes the wait window (ready,
// the purge of retired data started once per process) or waits for a retry.
//
// The wait for the network phase is bounded (180 s: the phase's own 120 s plus
// a recovery run): a hung recovery would otherwise leave start-up "recovering"
// with no Retry and every runtime command refused. Past the bound the run
// records "network"/"startup_network_phase_timeout" and ends the phase with
// network requests not allowed, so it ends "limited" with Retry; the late end
// of that phase changes nothing (runs are numbered).
//
// The continuation, the network phase and the wait window come in through the
// parts below; the shell's set-up gives the real ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "vocabulary/result.h"

namespace pyrrox::app::startup {

inline constexpr std::string_view kLocalStartupWaitText =
    "Pyrrox 本地启动与恢复 / Local startup and recovery\r\n界面可离线操作；恢复不会依赖登录或网络请求。";
inline constexpr std::string_view kOfflineRecoveryWaitText =
    "Pyrrox 本地恢复界面 / Offline recovery\r\n本地资料暂不可用。可以恢复网络并重试、导出或复制详情；不会自动删除账号或旧资料。";
inline constexpr std::string_view kContinuationPanicked = "cache_clear_startup_worker_panicked";
inline constexpr std::string_view kNetworkPhaseTimeout = "startup_network_phase_timeout";
inline constexpr std::string_view kNetworkWorkerUnavailable = "startup_worker_unavailable";
inline constexpr std::string_view kDisableCachePurgeVariable = "PYRROX_DISABLE_CACHE_PURGE";
inline constexpr std::chrono::seconds kNetworkPhaseWaitLimit{180};
inline constexpr std::chrono::milliseconds kNetworkPhasePoll{250};

// The native wait window as the coordinator drives it.
class StartupWaitWindow {
public:
    virtual ~StartupWaitWindow() = default;
    // Replaces the header text; the coordinator ignores a failure.
    virtual Result<void> set_text(std::string_view text) = 0;
    // Shown at once, whatever held it back.
    virtual void show_now() = 0;
    // Start-up is ready: closed without ending the application, its buttons dead.
    virtual void close_for_ready() = 0;
};

// The work of the thread "cache-purge", when a continuation leaves some.
using CachePurgeWork = std::function<void()>;

struct StartupGateParts {
    StartupWaitWindow* wait_window = nullptr;
    // The network phase of run `run`; it ends that run's phase itself.
    std::function<void(std::uint64_t run)> network_phase;
    // The cache-clear start-up; success may leave purge work.
    std::function<Result<void>(std::optional<CachePurgeWork>& purge)> continuation;
    std::function<bool()> main_window_exists;
    // Starts a named thread nobody joins (start_detached_thread by default).
    std::function<Result<void>(std::string name, std::function<void()> body)> start_thread;
    // Whether the purge is disabled (by default: the variable is present, even empty).
    std::function<bool()> purge_disabled;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
    std::shared_ptr<local_startup::StartupRetryChannel> retry;
};

bool cache_purge_disabled_by_environment();

// Returns when start-up is ready, or when the retry channel is closed.
void run_startup_gate(StartupGateParts& parts);

}  // namespace pyrrox::app::startup
