#include "services/runtime_host/host_launch.h"

#include "foundation/not_built.h"
#include "platform/child_process.h"
#include "platform/process.h"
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
    ops.start_elevated = [](const HostStartRequest&) {
        return Result<std::unique_ptr<LaunchedHost>>(not_built("the elevated runtime host start"));
    };
    return ops;
}

}  // namespace pyrrox::runtime_host
