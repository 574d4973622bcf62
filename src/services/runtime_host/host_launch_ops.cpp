#include "services/runtime_host/host_launch.h"

#include <fmt/format.h>

#include "foundation/not_built.h"
#include "foundation/windows_command_line.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "services/runtime_host_presence/host_identity.h"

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
    auto child = platform::ChildProcess::start(launch);
    if (!child) return child.failure();
    return std::unique_ptr<LaunchedHost>(std::make_unique<DirectHost>(std::move(child).value()));
}

}  // namespace

RuntimeHostLaunchOps runtime_host_launch_ops() {
    RuntimeHostLaunchOps ops;
    ops.user_sid = [] { return Result<std::string>(not_built("the runtime host user SID")); };
    ops.current_executable = [] { return platform::current_executable_path(); };
    ops.marker_path = [] { return Result<platform::Path>(not_built("the runtime host marker")); };
    ops.is_elevated = [] { return runtime_host_presence::is_running_as_admin(); };
    ops.acquire_launch_mutex = [](std::chrono::seconds) {
        return Result<std::shared_ptr<void>>(not_built("the runtime host launch mutex"));
    };
    ops.owner_held = [] { return Result<bool>(not_built("the runtime host owner mutex")); };
    ops.read_marker = [](const platform::Path&, const platform::Path&) { return MarkerObservation{}; };
    ops.remove_legacy_services = [] { return Result<void>(not_built("the legacy runtime service removal")); };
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

}  // namespace pyrrox::runtime_host
