#include "services/runtime/runtime_host/host_launch.h"

#include <fmt/format.h>

#include "platform/process.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/state/startup_recovery/process_identity.h"

namespace pyrrox::runtime_host {
namespace {

using Kind = MarkerObservation::Kind;

std::string exit_text(bool elevated, std::uint32_t code) {
    if (elevated) return fmt::format("elevated child exit_code={}", code);
    return "direct child status=" + kernel_process::exit_status_text(code);
}

// An elevated launcher's start: no consent prompt, the manual-diagnostics
// session handed on.
Result<std::unique_ptr<LaunchedHost>> start_direct_host(const RuntimeHostLaunchOps& ops, HostStartRequest request) {
    if (auto removed = ops.remove_legacy_services(); !removed) return removed.failure();
    if (auto session = ops.manual_diagnostics_session()) {
        request.environment.emplace_back(kManualDiagnosticsVariable, session->string());
    }
    auto started = ops.start_direct(request);
    if (!started) return fail("failed to launch runtime host: " + started.error(), started.failure().os_code);
    return std::move(started).value();
}

// One call's launches: the wait loop of the launcher.
class Launch {
public:
    Launch(const ParentIdentity& parent, const RuntimeHostLaunchOps& ops, Clock& clock, Sleeper& sleeper)
        : parent_(parent), ops_(ops), clock_(clock), sleeper_(sleeper) {}

    Result<void> run() {
        auto sid = ops_.user_sid();
        if (!sid) return sid.failure();
        auto executable = ops_.current_executable();
        if (!executable) return executable.failure();
        auto marker_path = ops_.marker_path();
        if (!marker_path) return marker_path.failure();
        auto elevated = ops_.is_elevated();
        if (!elevated) return elevated.failure();

        auto mutex = ops_.acquire_launch_mutex(kLaunchMutexWait);
        if (!mutex) return mutex.failure();
        if (!*mutex) {
            return fail(fmt::format("timed out acquiring runtime host launch mutex after {} ms",
                                    std::chrono::milliseconds(kLaunchMutexWait).count()));
        }
        // Declared after the mutex: a child still kept is closed before the mutex is released.
        auto outcome = wait_for_acknowledgement(*sid, *executable, *marker_path, *elevated);
        child_.reset();
        return outcome;
    }

private:
    Result<void> wait_for_acknowledgement(const std::string& sid, const platform::Path& executable,
                                          const platform::Path& marker_path, bool elevated) {
        const auto started = clock_.steady_now();
        for (;;) {
            auto held = ops_.owner_held();
            if (!held) return held.failure();
            MarkerObservation marker = ops_.read_marker(marker_path, executable);
            if (*held && marker.kind == Kind::Live && names_our_host(marker)) {
                if (marker.host && ops_.tell_acknowledged) ops_.tell_acknowledged(*marker.host);
                return success();
            }

            if (child_) {
                auto ended = child_->poll_exit();
                if (!ended) return ended.failure();
                if (*ended) {
                    last_exit_ = exit_text(child_elevated_, **ended);
                    child_.reset();
                }
            }
            // A live-looking marker while nobody owns the runtime names no
            // host: a host holds the owner mutex for its whole life and writes
            // its marker only once it holds it, so such a marker is a host's
            // that ended or one another program wrote about any process.
            const bool names_no_host = !*held && marker.kind == Kind::Live;
            // A marker no host could have written stands in no launch's way
            // once nobody owns the runtime and no child of ours is starting.
            const bool damaged = marker.kind == Kind::Unverifiable && marker.damaged;
            if (!child_ && !*held && (damaged || names_no_host) && ops_.set_marker_aside) {
                auto aside = ops_.set_marker_aside(marker_path);
                if (!aside) return aside.failure();
                if (ops_.tell_set_aside) {
                    ops_.tell_set_aside("runtime host marker " + marker_path.string() + " set aside as " +
                                        aside->string() + " (" + marker.text +
                                        (names_no_host ? ", and no host owns the runtime" : "") + ")");
                }
                continue;
            }
            // No launch decision while a launched child lives.
            bool may_launch = !child_ && !*held &&
                              (marker.kind == Kind::Missing || marker.kind == Kind::DeadOrMismatched || names_no_host);
            if (may_launch && (last_exit_ || launches_ == 0)) {
                if (launches_ >= kLaunchesPerCall) {
                    return fail(fmt::format("runtime host exited before launch acknowledgement after {} attempt(s): {}",
                                            launches_, *last_exit_));
                }
                auto again = ops_.owner_held();
                if (!again) return again.failure();
                // Another GUI's host took the owner mutex meanwhile: look again at once.
                if (*again) continue;
                if (auto launched = launch(sid, executable, elevated); !launched) return launched.failure();
                continue;
            }

            if (clock_.steady_now() - started >= kLaunchAcknowledgementDeadline) {
                const char* child = child_ ? "running-without-ack" : last_exit_ ? "exited-before-ack" : "not-launched";
                return fail(fmt::format(
                    "timed out waiting for runtime host launch acknowledgement after {} ms owner={} marker={} "
                    "launch_attempts={} child={}{}",
                    std::chrono::milliseconds(kLaunchAcknowledgementDeadline).count(), *held ? "Held" : "Available",
                    marker.text, launches_, child, last_exit_ ? " last_exit=" + *last_exit_ : std::string()));
            }
            sleeper_.sleep_for(kLaunchPollInterval);
        }
    }

    // While a host this call started runs, only a marker naming it proves the
    // launch; once none runs, the marker of whichever host holds the runtime.
    bool names_our_host(const MarkerObservation& marker) const {
        if (marker.names_launcher) return false;
        if (!child_) return true;
        const std::optional<std::uint32_t> pid = child_->pid();
        return !pid || (marker.host && marker.host->pid == *pid);
    }

    Result<void> launch(const std::string& sid, const platform::Path& executable, bool elevated) {
        HostStartRequest request{executable, runtime_host_arguments(sid, parent_), {}};
        if (elevated) {
            auto started = start_direct_host(ops_, std::move(request));
            if (!started) return started.failure();
            child_ = std::move(started).value();
        } else {
            // The consent prompt's start passes no environment on.
            auto started = ops_.start_elevated(request);
            if (!started) {
                return fail("failed to launch elevated runtime host: " + started.error(), started.failure().os_code);
            }
            if (!*started) return fail("elevated runtime host did not return a process handle");
            child_ = std::move(started).value();
        }
        child_elevated_ = !elevated;
        ++launches_;
        return success();
    }

    const ParentIdentity& parent_;
    const RuntimeHostLaunchOps& ops_;
    Clock& clock_;
    Sleeper& sleeper_;
    int launches_ = 0;
    std::unique_ptr<LaunchedHost> child_;
    bool child_elevated_ = false;
    std::optional<std::string> last_exit_;
};

}  // namespace

Result<ParentIdentity> current_runtime_host_parent_identity() {
    std::uint32_t pid = platform::current_process_id();
    auto identity = startup_recovery::query_process_identity(pid);
    if (!identity) return identity.failure();
    if (identity->creation_time == 0) return fail("current runtime host parent creation time is unavailable");
    return ParentIdentity{pid, identity->creation_time};
}

std::vector<std::string> runtime_host_arguments(const std::string& user_sid, const ParentIdentity& parent) {
    return {"--runtime-host", "--runtime-host-expected-caller-sid=" + user_sid,
            "--runtime-host-parent=" + parent.to_text()};
}

Result<void> launch_elevated_runtime_host(const ParentIdentity& parent, const RuntimeHostLaunchOps& ops, Clock& clock,
                                          Sleeper& sleeper) {
    return Launch(parent, ops, clock, sleeper).run();
}

Result<void> launch_elevated_runtime_host(const ParentIdentity& parent) {
    return launch_elevated_runtime_host(parent, runtime_host_launch_ops());
}

Result<void> start_runtime_host_for(const ParentIdentity& window, const RuntimeHostLaunchOps& ops, Clock& clock,
                                    Sleeper& sleeper) {
    auto sid = ops.user_sid();
    if (!sid) return sid.failure();
    auto executable = ops.current_executable();
    if (!executable) return executable.failure();
    auto mutex = ops.acquire_launch_mutex(kOwnershipWait);
    if (!mutex) return mutex.failure();
    if (!*mutex) return success();  // another launch is under way: the window's own waits for it
    auto held = ops.owner_held();
    if (!held) return held.failure();
    if (*held) return success();
    auto started = start_direct_host(ops, HostStartRequest{*executable, runtime_host_arguments(*sid, window), {}});
    if (!started) return started.failure();
    std::unique_ptr<LaunchedHost> host = std::move(started).value();
    const auto since = clock.steady_now();
    while (clock.steady_now() - since < kOwnershipWait) {
        auto owned = ops.owner_held();
        if (!owned) return owned.failure();
        if (*owned) break;
        if (host) {
            auto ended = host->poll_exit();
            if (!ended) return ended.failure();
            if (*ended) break;  // the window's own launch tells what follows
        }
        sleeper.sleep_for(kLaunchPollInterval);
    }
    host.reset();
    return success();
}

Result<void> ensure_runtime_host_running(const RuntimeHostLaunchOps& ops, Clock& clock, Sleeper& sleeper) {
    auto parent = current_runtime_host_parent_identity();
    if (!parent) return parent.failure();
    return launch_elevated_runtime_host(*parent, ops, clock, sleeper);
}

Result<void> ensure_runtime_host_running() { return ensure_runtime_host_running(runtime_host_launch_ops()); }

}  // namespace pyrrox::runtime_host
