/*
 * Hands the restart to the desktop shell and, only when its event loop is not running, relaunches
 * the application and ends this process itself.
 */
#include "services/cache_clear/worker/restart_request.h"

#include <utility>

#include "platform/process.h"

namespace pyrrox::cache_clear_worker {
namespace {

// The function object is allocated once and never deleted, so it stays callable while static
// objects are being destroyed at exit.
std::function<void(int)>& installed_process_end() {
    static auto* end = new std::function<void(int)>;
    return *end;
}

}  // namespace

void install_process_end(std::function<void(int code)> end) { installed_process_end() = std::move(end); }

Result<void> request_cache_clear_restart(platform::DesktopShell& shell, const RestartParts& parts) {
    auto restarted = shell.restart();
    if (restarted || restarted.code() != platform::kEventLoopNotRunning) return restarted;
    // The relaunch comes before any clean-up, so a failure here leaves this process running and
    // intact.
    auto relaunched = parts.relaunch ? parts.relaunch() : platform::relaunch_application();
    if (!relaunched) return relaunched;
    if (parts.end_process) {
        parts.end_process(0);
    } else {
        shell.cleanup();
        if (const auto& end = installed_process_end()) {
            end(0);
        } else {
            platform::exit_process(0);
        }
    }
    return success();
}

}  // namespace pyrrox::cache_clear_worker
