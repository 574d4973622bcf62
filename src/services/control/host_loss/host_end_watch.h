// The GUI hears its runtime host's end when it happens. A host killed or
// crashed gives no word; the state files keep saying what it last wrote. So
// the GUI holds a handle on the host it has verified (the live marker's very
// process: its id and creation time, the image its own) and waits on it, as
// Windows signals a process handle at the process's end; at the end it starts
// the clean-up after it at once. A host this process's launch acknowledged is
// taken at once from the launch (the watch's look at the marker may come only
// after that host's end). The runtime-state emitter's passes stay as the
// backstop (a host another process started that ends before the watch finds it).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>

#include "foundation/clock.h"
#include "foundation/nap_room.h"
#include "platform/child_process.h"
#include "services/control/host_loss/host_loss.h"

namespace pyrrox::host_loss {

// With no host to wait on, the watch looks for one this often.
inline constexpr std::chrono::seconds kHostEndWatchIdle{1};

struct HostEndWatchOps {
    // The host this process's launch last acknowledged, once; else the user's
    // live host of this executable as its marker proves it.
    std::function<std::optional<platform::ProcessIdentity>()> find_host;
    // Until that process ends (true) or `stop` is requested (false); a
    // process that can no longer be opened as that identity has ended.
    std::function<bool(const platform::ProcessIdentity&, std::stop_token)> wait_for_end;
    // Where the wait for the next look is cut short by a launch's
    // acknowledgement; none: the sleeper's plain wait.
    NapRoom* naps = nullptr;
};

// The machine's: the marker read and checked (no owner mutex probe, which
// could make a host starting in that instant find another owner), the
// process opened by identity and waited on.
HostEndWatchOps host_end_watch_ops();

// Until `stop`: the host found, waited on, `ended` called the moment it has
// ended, then the next host looked for; with none, every kHostEndWatchIdle or
// at once when a launch acknowledged one. A host already waited on to its end
// is not waited on again.
void watch_host_end(const HostEndWatchOps& ops, Sleeper& sleeper, std::stop_token stop,
                    const std::function<void()>& ended);

// What the end of a host starts: when the state still names a runtime only a
// live host holds, the look of `look_for_runtime_host_loss` (the clean-up on
// the process's runner). A host that ended on its own wrote off or error
// first, and nothing starts.
void start_clean_up_after_host_end(const HostLossOps& ops = {});

}  // namespace pyrrox::host_loss
