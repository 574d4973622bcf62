#include "services/cache_clear/worker/restart_request.h"

#include "platform/process.h"

namespace pyrrox::cache_clear_worker {

Result<void> request_cache_clear_restart(platform::DesktopShell& shell, const RestartParts& parts) {
    auto restarted = shell.restart();
    if (restarted || restarted.code() != platform::kEventLoopNotRunning) return restarted;
    auto relaunched = parts.relaunch ? parts.relaunch() : platform::relaunch_application();
    if (!relaunched) return relaunched;
    if (parts.end_process) {
        parts.end_process(0);
    } else {
        shell.cleanup();
        platform::exit_process(0);
    }
    return success();
}

}  // namespace pyrrox::cache_clear_worker
