// How the front end learns what the runtime does. The GUI and the elevated
// runtime host share no channel: the GUI stages `runtime-intent.json`, the host
// publishes `runtime-snapshot.json`. The GUI's thread
// "pyrrox-runtime-state-emitter" reads both, merges them into the shared
// runtime view, refreshes the local listener health and sends
// "runtime-state-updated" to every window whenever what the user sees has
// changed. It also starts the runtime host again through the one automatic
// retry a clean startup recovery allows, when the user wants to be connected
// and the runtime ended in error.
//
// What goes to the page is always the view reduced by `redact_runtime_view`:
// the node list the shared state holds carries share links (with the VLESS
// UUID, a credential), which never leave the process this way.
#pragma once

#include <functional>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/runtime/runtime_host/host_launch_ops.h"
#include "services/recovery/startup_recovery_run/recovery_events.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_emitter {

inline constexpr std::string_view kRuntimeStateUpdatedEvent = "runtime-state-updated";
inline constexpr std::string_view kEmitterThreadName = "pyrrox-runtime-state-emitter";
inline constexpr std::string_view kHostEndWatchThreadName = "pyrrox-host-end-watch";
inline constexpr std::string_view kMainWindowLabel = "main";
// Sent when the elevated side set aside a runtime intent or snapshot another
// program wrote in the client's place (payload: how many since this window started).
inline constexpr std::string_view kRuntimeStateRefusedEvent = "runtime-state-refused";
// Whether the runtime state could be read (payload `true` while a look cannot
// read it, so what the page shows may be out of date; `false` once a read
// works again). Sent at every pass that cannot read, so a page that began
// listening late still hears it, and once when a read works again.
inline constexpr std::string_view kRuntimeStateUnreadableEvent = "runtime-state-unreadable";
// The source name its views carry in a manual-diagnostics recording.
inline constexpr std::string_view kDiagnosticSourceName = "runtime-state-emitter";
// While the host has not applied the latest intent or the runtime is between
// two steady statuses.
inline constexpr std::chrono::nanoseconds kBusyInterval = std::chrono::milliseconds(250);
// Steady statuses, and after a pass that failed to read.
inline constexpr std::chrono::nanoseconds kSteadyInterval = std::chrono::seconds(2);
// How long a pass waits for the settings store, which a commit may hold.
inline constexpr std::chrono::nanoseconds kSettingsLookBudget = std::chrono::milliseconds(20);

// What the emitter needs of the desktop shell. The real one is the running
// application; tests give a recording one.
class RuntimeStateEmitterHost {
public:
    virtual ~RuntimeStateEmitterHost() = default;
    // Whether the web view window "main" exists.
    virtual bool main_window_exists() = 0;
    // The managed states; null while not registered.
    virtual runtime_state::SharedState* shared_state() = 0;
    virtual kernel_process::KernelProcessState* kernel_process_state() = 0;
    // Application-wide events: every web view, then the native listeners.
    virtual startup_recovery_run::ApplicationEventSink& events() = 0;
};

// Sends the view, reduced by `redact_runtime_view` and serialised once, as one
// application-wide "runtime-state-updated"; the sink's error comes back. Any
// thread may call it.
Result<void> emit_runtime_state_updated(startup_recovery_run::ApplicationEventSink& sink,
                                        runtime_state::RuntimeView view);

// What the front end needs to notice a change, as compact JSON with a fixed
// key order: revisions, statuses, type and mode, the switch state's phase,
// pending node, message and error, the listener health without its check
// time, the transition fields, the number of nodes and the active node's
// `valid` flag (null when no node has the active id). Equal views give equal
// text.
std::string runtime_state_change_signature(const runtime_state::RuntimeView& view);

// The interval after a pass that took `view`: 250 ms while the applied
// revision lags the intent or the status is transitional, 2 s otherwise.
std::chrono::nanoseconds runtime_state_poll_interval(const runtime_state::RuntimeView& view);

// The emitter's passes, with the two values it keeps from one to the next:
// the interval (250 ms at first) and the last emitted signature (empty at
// first, so the first pass that reads the state emits).
// Called by a pass whose state names a runtime only a live host holds; true
// while a clean-up after a host that ended runs (the pass then reads the
// state again and keeps the short interval, so the page hears each step the
// clean-up writes). It never runs the clean-up itself: a pass held for the
// clean-up's seconds would leave the page on what is no longer true. The
// running GUI's is `watch_runtime_host_loss`.
using HostLossWatch = std::function<bool()>;

// host_loss::look_for_runtime_host_loss with the machine's own operations:
// the clean-up on the process's one background runner.
bool watch_runtime_host_loss();

// Runs beside the passes, on a thread of its own, until the token's stop: a
// wait on the runtime host's end that starts the clean-up after it at once
// (the passes find it later otherwise). The running GUI's is `wait_on_host_end`.
using HostEndWait = std::function<void(std::stop_token)>;

// host_loss::watch_host_end with the machine's own operations: the verified
// host's process waited on, and its end starting
// host_loss::start_clean_up_after_host_end.
void wait_on_host_end(std::stop_token stop);

class RuntimeStateEmitter {
public:
    // Without `host_loss` a host that ended is not looked for.
    RuntimeStateEmitter(RuntimeStateEmitterHost& host, Clock& clock, Sleeper& sleeper,
                        runtime_host::RuntimeHostLaunchOps launch_ops, HostLossWatch host_loss = {});

    // One pass without its sleep. False once the main window is gone: the
    // thread ends there and never emits again.
    bool run_pass();
    std::chrono::nanoseconds interval() const { return interval_; }

private:
    void try_auto_recovery();
    // Tells the page when the elevated side set another intent aside.
    void tell_refusals();
    // Tells the page whether this pass could read the runtime state.
    void tell_readable(bool readable);
    // Tells the page to read the settings again when another program
    // rewrote settings.json behind it.
    void tell_settings_changed();

    RuntimeStateEmitterHost& host_;
    Clock& clock_;
    Sleeper& sleeper_;
    runtime_host::RuntimeHostLaunchOps launch_ops_;
    HostLossWatch host_loss_;
    std::chrono::nanoseconds interval_ = kBusyInterval;
    std::string last_signature_;
    // Intents the elevated side had set aside when this emitter began, then
    // when it last told the page.
    std::uint64_t refusals_at_start_ = 0;
    std::uint64_t refusals_told_ = 0;
    // Whether the page was last told that the state cannot be read.
    bool unreadable_told_ = false;
};

// The thread's body: passes until the one that finds no main window, sleeping
// the interval before each but the first; a known state this process holds
// or drops (`runtime_state_store::KnownStateNap`) cuts the sleep short. Every
// failure inside a pass is dropped. The host is started through `launch_ops`
// (the machine's own by default), a host that ended is looked for through
// `host_loss` (`watch_runtime_host_loss` by default) and its end waited for
// through `host_end` (`wait_on_host_end` by default; its thread ends with the
// loop). A stop request ends the loop before its next pass and cuts its sleep
// short; a pass under way runs to its end.
void run_runtime_state_emitter(RuntimeStateEmitterHost& host, Clock& clock, Sleeper& sleeper);
void run_runtime_state_emitter(RuntimeStateEmitterHost& host, Clock& clock, Sleeper& sleeper,
                               runtime_host::RuntimeHostLaunchOps launch_ops, std::stop_token stop = {},
                               HostLossWatch host_loss = watch_runtime_host_loss,
                               HostEndWait host_end = wait_on_host_end);

}  // namespace pyrrox::runtime_state_emitter
