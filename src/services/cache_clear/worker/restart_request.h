// The last step of a cache clear: the client restarted. The shell's own
// restart when its loop takes it (the new process starts, this one's loop
// ends with 0); when the loop can no longer be reached, the same relaunch and
// this process's end with 0 at once. The start-up of the new process waits
// for this one to be gone.
#pragma once

#include <functional>

#include "platform/desktop_shell.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

struct RestartParts {
    // None: platform::relaunch_application.
    std::function<Result<void>()> relaunch;
    // None: the shell's clean-up, then the process's end with the code
    // (through the end installed below, when there is one).
    std::function<void(int code)> end_process;
};

// How the process ends when the shell cannot: the GUI installs its own end,
// which gives the machine back first (a runtime whose host ended), as every
// way out of the GUI does. Installed once at the process's start; none: the
// end at once.
void install_process_end(std::function<void(int code)> end);

// Success once the restart is handed over. A relaunch that fails is the
// failure, and nothing ends.
Result<void> request_cache_clear_restart(platform::DesktopShell& shell, const RestartParts& parts = {});

}  // namespace pyrrox::cache_clear_worker
