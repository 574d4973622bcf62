// A runtime host that ended while it held a runtime (killed, crashed): the
// kernel it started runs on with its routes, DNS and system proxy, and no
// process owns them. The GUI notices it from the state files and the owner
// mutex (free, while the snapshot names a runtime only a live host holds),
// withdraws the connection request, gives the machine back through the
// start-up's own clean-up under the recovery coordinator and says in the
// snapshot what happened. A GUI that is not elevated starts a host instead,
// whose stop branch does the same.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/runtime/runtime_host/host_launch_ops.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "vocabulary/result.h"

namespace pyrrox::host_loss {

// How a failure or a transition after a host that ended while it held a
// runtime begins; the page turns either into its own sentence.
inline constexpr std::string_view kRuntimeHostEnded = "runtime host ended unexpectedly";
// The transition to off once everything went back after a connection the
// user still wanted.
inline constexpr std::string_view kRuntimeHostEndedNetworkRestored = runtime_publication::kRuntimeHostEndedNetworkRestored;
// The failure of the error state when something could not be given back:
// kRuntimeHostEnded, this, and the clean-up's failures.
inline constexpr std::string_view kRecoveryIncomplete = "; network recovery incomplete: ";

// A snapshot write of the recovery that failed: "runtime state write failed
// (disconnecting|final): <error>".
inline constexpr std::string_view kStateWriteFailed = "runtime state write failed";
// The runtime attempt trace's stage that names each name of the client's own
// and each journal record the clean-up set aside.
inline constexpr std::string_view kSetAsideStage = "host-loss-set-aside";
// A final state not written is tried again by later looks at the same loss
// until it lands: the first time this long after, each pause then twice the
// one before, up to the longest; the clean-up is not run again.
inline constexpr std::chrono::seconds kFinalStateFirstRetryPause{1};
inline constexpr std::chrono::seconds kFinalStateLongestRetryPause{30};

// Whether the snapshot names a runtime that only a live host holds: preparing,
// connecting, stabilizing, switching, disconnecting, connected or degraded.
// Off and error are what a host leaves when it ends.
bool status_held_by_host(runtime_state::RuntimeStatus status);
bool runtime_held_by_host(const runtime_state::PersistedRuntimeState& state);

enum class HostLossOutcome {
    NothingHeld,   // the state names no runtime a host holds
    HostRuns,      // the owner mutex is held: a host lives (perhaps stopped)
    Busy,          // a host is being launched, or a newer intent took over
    Recovered,     // the clean-up ran and the snapshot says what happened
    HandedToHost,  // not elevated: a host was started to clean up
    // Not elevated, the hand-over for this loss refused already (the consent
    // prompt declined): nothing asked again, its state tried until it lands.
    HandOverRefused,
};

struct HostLossOps {
    // Whose kernels count; none: the running executable's folder.
    std::optional<platform::Path> installation_dir;
    // The launch of a host when this process cannot clean up itself.
    runtime_host::RuntimeHostLaunchOps launch_ops = runtime_host::runtime_host_launch_ops();
    // Told a failure that came before the loss was sure (the user's SID, the
    // launch mutex, the owner probe, the state's load), for a caller that saw
    // the loss already (`tell_failure_before_loss_sure`); none: only returned.
    std::function<void(const Error&, Clock&, Sleeper&)> failure_before_sure;
};

// Under the launch mutex (taken without waiting, so a launch under way wins;
// no host starts while it is held): the owner mutex free, then the state held
// by a host; then, under the recovery
// coordinator, the intent withdrawn when it wants a runtime and is the one the
// ended host applied (revision + 1, `desiredRunning` false; a newer request
// stays for the host launched for it), the snapshot "disconnecting" while the clean-up
// runs (`startup_cleanup` without a kernel child of ours, then the filters),
// and at the end off when all went back (the transition
// kRuntimeHostEndedNetworkRestored, or "disconnect completed after the
// runtime host ended" when a disconnect was under way), else error naming
// what failed (a connection file that could not go among it). Each state is
// held as this process's known state (`runtime_state_store::known_state.h`)
// before its write is tried, so every view the GUI builds shows it while the
// file still holds the ended host's snapshot, with the cause when the write
// failed. Either write that fails is recorded in the runtime attempt trace; a
// failed final write fails the call once ("runtime state write failed
// (final): <error>", after the "disconnecting" one's text when that failed
// too), and later calls for the same loss (the same intent revision) only
// write that state again, backing off from kFinalStateFirstRetryPause to
// kFinalStateLongestRetryPause, until it lands, answering Recovered;
// the loss and its end go into the runtime attempt trace. Not elevated, a host
// is started instead (`HandedToHost`); when that launch fails (the consent
// prompt declined) the state is written error naming it, with the request
// withdrawn, so that the next look does not ask again; held as the known
// state first, and while the disk refuses the withdrawal or the write, later
// calls for that loss ask nothing (`HandOverRefused`) and try them again at
// the final state's pauses.
Result<HostLossOutcome> recover_after_runtime_host_loss(const HostLossOps& ops = {}, Clock& clock = system_clock(),
                                                        Sleeper& sleeper = real_sleeper());

// A look that saw the loss (the owner mutex free under the launch mutex, the
// state held by a host) whose clean-up then failed before the loss was sure
// again: told as a clean-up that could not begin, in the ended host's last
// attempt and on the page in place of "Connected" (error, kRuntimeHostEnded,
// kRecoveryIncomplete and the failure), while the state still names a runtime
// a host holds; a state that cannot be read still gets the trace's event. The
// next look tries again.
void tell_failure_before_loss_sure(const Error& error, Clock& clock, Sleeper& sleeper);

// At the quit: a final state not written yet is tried now, whatever its
// pause. Nothing pending, written, or refused by a newer intent: success;
// still refused: "runtime state write failed (quit): <error>", also told in
// the runtime attempt trace, so that the quit says it could not.
Result<void> write_unwritten_final_state_now(Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// At the quit: a loss this process left unfinished, while the state is still
// the error it wrote, is tried once more. After a refused hand-over (the
// consent prompt declined) the user's own system proxy values are written back
// (they need no elevation) and the prompt asked again, whose host stops the
// rest; after a clean-up that left something (the adapter, a connection
// file), the clean-up runs again and the state says its outcome; after one
// that gave the network back while the driver kept the ended kernel's empty
// adapter (off, the network restored), the clean-up runs again for it and
// the state stays. Each is recorded in the runtime attempt trace; what still
// fails is the failure (an adapter still kept that carries nothing is not).
// `ask_again` false: a prompt this quit asked was declined already; only the
// user's proxy goes back. The state looked at is what this process knows
// where the disk refused its snapshot.
Result<void> retry_unfinished_loss_at_quit(const HostLossOps& ops = {}, Clock& clock = system_clock(),
                                           Sleeper& sleeper = real_sleeper(), bool ask_again = true);
// Whether the loss this process left unfinished is a refused hand-over.
bool hand_over_refused_unfinished();

}  // namespace pyrrox::host_loss
