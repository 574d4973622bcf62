// Where the clean-up after a runtime host that ended runs in the GUI: on a
// thread of its own, one at a time in the process, so that the runtime-state
// emitter that noticed the loss goes on telling the page (the "disconnecting"
// the clean-up writes first, then its end) while the clean-up takes its
// seconds. Then a connection still wanted that nothing serves is started
// again, or withdrawn when no host can be started for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "foundation/thread.h"
#include "services/control/host_loss/host_loss.h"

namespace pyrrox::host_loss {

// One piece of work at a time on a thread of its own.
class BackgroundRecovery {
public:
    // Starts `work` unless a piece runs already; true when it started. A
    // thread that cannot start runs nothing and gives false.
    bool start(std::function<void()> work);
    bool running() const;
    // Until no piece runs.
    void wait();

private:
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool running_ = false;
    NamedThread thread_;
};

// The process's one runner: never destroyed, so a clean-up still running
// while the process ends is not joined from a destructor.
BackgroundRecovery& background_recovery();

// The look an emitter pass makes when its state names a runtime only a live
// host holds: under the launch mutex taken without waiting (a launch under
// way: no loss), whether the owner mutex is free. A free one starts
// `recover_runtime_host_loss_and_settle_intent` (started again) on the
// process's runner, where every failure reaches the page and the trace: one
// before the loss is sure again through `tell_failure_before_loss_sure`.
// True while a clean-up runs (it started now or was running): the caller
// keeps looking often, so the page hears each of its steps soon.
bool look_for_runtime_host_loss(const HostLossOps& ops = {});

// What becomes of a connection still wanted once the machine is back: a
// request the ended host never applied (a settings commit made while it
// lived, a connect pressed as it ended; the ended host's own request is
// withdrawn by the clean-up itself).
enum class WantedAfterLoss {
    StartAgain,  // a host started for it; withdrawn when none can be started
    Withdraw,    // withdrawn: the quit, whose process is going
};

// recover_after_runtime_host_loss, then, when it gave the machine back and
// the state still wants a connection, `wanted` done with it: the client never
// rests wanting a connection with no host to make it and no retry due. A
// newer request made meanwhile stays for whoever made it.
Result<HostLossOutcome> recover_runtime_host_loss_and_settle_intent(WantedAfterLoss wanted,
                                                                    const HostLossOps& ops = {},
                                                                    Clock& clock = system_clock(),
                                                                    Sleeper& sleeper = real_sleeper());

inline constexpr std::chrono::seconds kQuitHandBackLimit{30};
inline constexpr std::chrono::milliseconds kQuitHandBackStep{250};

// The GUI's last act when it quits: a clean-up running in the background is
// waited for, then a runtime whose host ended is given back before the process
// goes, so the quit leaves no kernel, route, DNS or proxy setting behind (a
// live host sees its parent gone and does it itself), and no connection
// wanted. A final state of an earlier clean-up that the disk refused is tried
// once more first, whatever its pause; still refused, the quit fails with
// "runtime state write failed (quit): <error>". While another recovery or a
// launch holds the launch mutex, it asks again every 250 ms for up to 30 s.
// After a hand-over refused for a loss (the consent prompt declined, before
// or at this quit) the user's own proxy values go back whatever the prompt
// answers; the prompt is asked once more only for one declined before.
// Gives the last outcome.
Result<HostLossOutcome> hand_back_runtime_at_quit(const HostLossOps& ops = {}, Clock& clock = system_clock(),
                                                  Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::host_loss
