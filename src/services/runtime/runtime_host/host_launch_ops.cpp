#include "services/runtime/runtime_host/host_launch_ops.h"

#include <fmt/format.h>

#include "vocabulary/windows_command_line.h"
#include "foundation/record_file.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/recording/manual_diagnostics/session_paths.h"
#include "services/runtime/runtime_host/mutex_hold.h"
#include "services/state/runtime_host_presence/host_identity.h"
#include "services/state/runtime_host_presence/host_marker.h"
#include "services/state/runtime_host_presence/host_mutex.h"
#include "services/state/runtime_host_presence/legacy_services.h"
#include "services/state/runtime_host_presence/verified_host.h"
#include "services/state/runtime_state_store/attempt_trace_writer.h"

namespace pyrrox::runtime_host {
namespace {

// A directly started host: its status read without waiting.
class DirectHost final : public LaunchedHost {
public:
    explicit DirectHost(platform::ChildProcess child) : child_(std::move(child)) {}
    ~DirectHost() override { child_.release(); }
    Result<std::optional<std::uint32_t>> poll_exit() override {
        auto code = child_.exit_code();
        if (!code) return fail("query direct runtime host child failed: " + code.error(), code.failure().os_code);
        return *code;
    }
    std::optional<std::uint32_t> pid() const override { return child_.identity().pid; }

private:
    platform::ChildProcess child_;
};

// A host started through the consent prompt: its process handle, waited on
// with a time-out of 0.
class ElevatedHost final : public LaunchedHost {
public:
    explicit ElevatedHost(platform::ChildProcess process) : process_(std::move(process)) {}
    ~ElevatedHost() override { process_.release(); }
    Result<std::optional<std::uint32_t>> poll_exit() override {
        auto code = process_.exit_code();
        if (!code) return fail(fmt::format("query elevated runtime host process failed wait_status={}", kWaitFailed));
        return *code;
    }
    std::optional<std::uint32_t> pid() const override {
        if (!process_.valid()) return std::nullopt;
        return process_.identity().pid;
    }

private:
    static constexpr std::uint32_t kWaitFailed = 0xFFFFFFFF;
    platform::ChildProcess process_;
};

Result<std::unique_ptr<LaunchedHost>> start_direct(const HostStartRequest& request) {
    platform::LaunchRequest launch;
    launch.executable = request.executable;
    launch.arguments = request.arguments;
    launch.environment = request.environment;
    launch.standard_input = platform::StdioTarget::null_device();
    launch.standard_output = platform::StdioTarget::null_device();
    launch.standard_error = platform::StdioTarget::null_device();
    launch.new_session = true;  // detached, in a group of its own, without a console
    launch.creation_flags = platform::kCreateNoWindow | platform::kCreateNewProcessGroup | platform::kDetachedProcess;
    auto child = platform::ChildProcess::start(launch);
    if (!child) return child.failure();
    return std::unique_ptr<LaunchedHost>(std::make_unique<DirectHost>(std::move(child).value()));
}

namespace presence = runtime_host_presence;

// The marker compared with this process's image as the system reports it.
// The host's own marker when the roaming one is not it: the copy an elevated
// host left in the private folder, when it differs from the roaming marker
// and names a live host (another program wrote the roaming one, naming some
// other process of the client's image). None when there is no such copy or
// it cannot be read (a launcher that is not elevated).
std::optional<presence::RuntimeHostMarkerState> proven_marker_instead(const platform::Path& marker_path,
                                                                     const std::string& own) {
    auto proven_path = presence::proven_runtime_host_marker_path();
    if (!proven_path) return std::nullopt;
    auto proven = record_file::read_file_capped(*proven_path, presence::kMarkerMaxBytes);
    if (!proven || !*proven) return std::nullopt;
    auto roaming = record_file::read_file_capped(marker_path, presence::kMarkerMaxBytes);
    if (roaming && *roaming && **roaming == **proven) return std::nullopt;
    presence::RuntimeHostMarkerState state = presence::read_runtime_host_marker(*proven_path, own);
    if (state.kind != presence::RuntimeHostMarkerState::Kind::Live) return std::nullopt;
    return state;
}

MarkerObservation read_marker(const platform::Path& marker_path) {
    auto own = presence::current_executable_image_path();
    if (!own) return {MarkerObservation::Kind::Unverifiable, "unverifiable(" + own.error() + ")"};
    presence::RuntimeHostMarkerState state = presence::read_runtime_host_marker(marker_path, *own);
    if (state.kind == presence::RuntimeHostMarkerState::Kind::Live) {
        if (auto proven = proven_marker_instead(marker_path, *own)) state = std::move(*proven);
    }
    using K = presence::RuntimeHostMarkerState::Kind;
    MarkerObservation::Kind kind = state.kind == K::Missing            ? MarkerObservation::Kind::Missing
                                   : state.kind == K::DeadOrMismatched ? MarkerObservation::Kind::DeadOrMismatched
                                   : state.kind == K::Unverifiable     ? MarkerObservation::Kind::Unverifiable
                                                                       : MarkerObservation::Kind::Live;
    MarkerObservation observation{kind, state.to_string(), state.damaged};
    if (state.kind == K::Live && state.marker) {
        observation.host = platform::ProcessIdentity{state.marker->pid, state.marker->process_creation_time};
        observation.names_launcher = state.marker->pid == platform::current_process_id();
    }
    return observation;
}

}  // namespace

RuntimeHostLaunchOps runtime_host_launch_ops() {
    RuntimeHostLaunchOps ops;
    ops.user_sid = [] { return presence::current_user_sid_string(); };
    ops.current_executable = [] { return platform::current_executable_path(); };
    ops.marker_path = [] { return presence::runtime_host_marker_path(); };
    ops.is_elevated = [] { return presence::is_running_as_admin(); };
    ops.acquire_launch_mutex = [](std::chrono::seconds timeout) {
        return hold_runtime_host_mutex(presence::kLaunchMutexName, timeout, presence::kLaunchMutexLabel);
    };
    ops.owner_held = []() -> Result<bool> {
        auto owner = presence::probe_current_user_host_owner();
        if (!owner) return owner.failure();
        return *owner == presence::RuntimeHostOwnerState::Held;
    };
    ops.read_marker = [](const platform::Path& marker_path, const platform::Path&) { return read_marker(marker_path); };
    ops.tell_acknowledged = presence::note_verified_runtime_host;
    ops.set_marker_aside = presence::set_damaged_runtime_host_marker_aside;
    ops.tell_set_aside = [](const std::string& text) {
        (void)runtime_state_store::record_runtime_event("host-launch-set-aside", "limited", text);
    };
    ops.remove_legacy_services = [] { return presence::remove_legacy_runtime_services(); };
    ops.manual_diagnostics_session = [] { return active_manual_diagnostics_session_path(); };
    ops.start_direct = start_direct;
    // The parameters are quoted by the Windows rules, so an argument with a
    // blank or a quote reaches the host as one argument.
    ops.start_elevated = [](const HostStartRequest& request) -> Result<std::unique_ptr<LaunchedHost>> {
        auto process = platform::shell_execute_ex_runas(request.executable, join_windows_arguments(request.arguments));
        if (!process) return process.failure();
        return std::unique_ptr<LaunchedHost>(std::make_unique<ElevatedHost>(std::move(process).value()));
    };
    return ops;
}

std::optional<platform::Path> active_manual_diagnostics_session_path() {
    if (!manual_diagnostics::refresh_manual_diagnostics_state().active) return std::nullopt;
    auto path = manual_diagnostics::manual_diagnostics_session_path();
    if (!path) return std::nullopt;
    return *path;
}

}  // namespace pyrrox::runtime_host
