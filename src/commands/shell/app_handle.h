// What a command body gets of the running application: the desktop shell (its
// windows, events and loop), the managed states, and the two pools: the
// command tasks that asynchronous commands run on and the blocking pool for
// the work inside them that waits.
#pragma once

#include "commands/shell/managed_states.h"
#include "foundation/worker_pool.h"
#include "platform/desktop_shell.h"

namespace pyrrox::commands {

struct AppHandle {
    platform::DesktopShell& shell;
    ManagedStates& states;
    WorkerPool& tasks;
    WorkerPool& blocking;
};

// The managed state that keeps no data: the traffic statistics keep their
// sample and sampler process-wide; commands name it to say they read them.
struct TrafficStatsState {};

}  // namespace pyrrox::commands
