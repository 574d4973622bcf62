#include "services/diagnostics/self_test/temporary_kernel.h"

#include <memory>
#include <string>

#include "platform/sockets.h"
#include "services/common/process_helper/launch_audit.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/kernel_digest.h"

namespace pyrrox::proxy_self_test {

TemporaryKernel& TemporaryKernel::operator=(TemporaryKernel&& other) noexcept {
    if (this != &other) {
        stop_temporary_kernel(*this);
        process_ = std::move(other.process_);
        other.process_.reset();
        pid_of_start_ = other.pid_of_start_;
    }
    return *this;
}

TemporaryKernel::~TemporaryKernel() { stop_temporary_kernel(*this); }

Result<TemporaryKernel> launch_temporary_kernel(const platform::Path& config_path, const platform::Path& log_path) {
    const platform::Path kernel = kernel_process::resolve_kernel_binary(std::nullopt);
    if (kernel.empty() || !platform::file_metadata(kernel)) return fail(std::string(kKernelBinaryUnavailable));
    auto verified = kernel_process::open_verified_kernel_binary(kernel, kernel.parent_path());
    if (!verified) return verified.failure();

    auto log = platform::open_for_append(log_path);
    if (!log) return log.failure();
    const auto shared_log = std::make_shared<const platform::File>(std::move(log).value());

    const std::vector<std::string> arguments{"run", "-c", config_path.string()};
    process_helper::record_process_launch_audit(kernel.string(), arguments, kLaunchPurpose);

    const platform::Path folder = kernel.parent_path();
    if (folder.empty()) return fail(std::string(kKernelDirectoryUnavailable));
    platform::LaunchRequest request;
    request.executable = kernel;
    request.arguments = arguments;
    request.working_folder = folder;
    request.creation_flags = platform::kCreateNoWindow;
    request.standard_input = platform::StdioTarget::null_device();
    request.standard_output = platform::StdioTarget::open_file(shared_log);
    request.standard_error = platform::StdioTarget::open_file(shared_log);
    request.image = &verified->file;
    auto started = platform::ChildProcess::start(request);
    if (!started) return started.failure();
    return TemporaryKernel(std::move(started).value());
}

Result<void> wait_loopback_readiness(TemporaryKernel& kernel, const LoopbackPorts& ports, Clock& clock,
                                     Sleeper& sleeper) {
    const auto deadline = clock.steady_now() + kReadinessDeadline;
    for (;;) {
        if (platform::ChildProcess* process = kernel.process()) {
            auto exited = process->exit_code();
            if (!exited) return exited.failure();
            if (*exited)
                return fail(std::string(kExitedBeforeReadiness) + kernel_process::exit_status_text(**exited));
        }
        const bool socks = platform::tcp_connect_probe({"127.0.0.1", ports.socks, false}, kReadinessConnectTimeout).ok();
        const bool http = platform::tcp_connect_probe({"127.0.0.1", ports.http, false}, kReadinessConnectTimeout).ok();
        if (socks && http) return {};
        if (clock.steady_now() >= deadline) return fail(std::string(kReadinessTimeout));
        sleeper.sleep_for(kReadinessPause);
    }
}

void stop_temporary_kernel(TemporaryKernel& kernel) {
    if (!kernel.process_) return;
    platform::ChildProcess process = std::move(*kernel.process_);
    kernel.process_.reset();
    auto exited = process.exit_code();
    if (!exited || !*exited) (void)process.terminate(1);
    (void)process.wait();
}

}  // namespace pyrrox::proxy_self_test
