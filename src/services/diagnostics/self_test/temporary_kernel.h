// The self test's own kernel: started from the verified kernel image with the
// temporary configuration, its output appended to the self-test log, waited
// for on its loopback SOCKS and HTTP ports and stopped again. It is never the
// connection kernel and never recorded in the GUI's kernel process state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "services/diagnostics/self_test/loopback_ports.h"
#include "vocabulary/result.h"

namespace pyrrox::proxy_self_test {

inline constexpr std::string_view kLaunchPurpose = "diagnostics.proxy-only-self-test";
inline constexpr std::string_view kKernelBinaryUnavailable = "sing-box binary unavailable";
inline constexpr std::string_view kKernelDirectoryUnavailable = "sing-box binary directory unavailable";
inline constexpr std::string_view kExitedBeforeReadiness = "sing-box exited before loopback readiness status=";
inline constexpr std::string_view kReadinessTimeout = "sing-box loopback readiness timeout";

inline constexpr std::chrono::seconds kReadinessDeadline{20};
inline constexpr std::chrono::milliseconds kReadinessConnectTimeout{120};
inline constexpr std::chrono::milliseconds kReadinessPause{100};

// Holds the started kernel until it is stopped; a holder that goes while it
// still holds one stops it first.
class TemporaryKernel {
public:
    TemporaryKernel() = default;
    explicit TemporaryKernel(platform::ChildProcess process) : process_(std::move(process)) {}
    TemporaryKernel(TemporaryKernel&&) noexcept = default;
    TemporaryKernel& operator=(TemporaryKernel&& other) noexcept;
    TemporaryKernel(const TemporaryKernel&) = delete;
    TemporaryKernel& operator=(const TemporaryKernel&) = delete;
    ~TemporaryKernel();

    bool holds_process() const { return process_.has_value(); }
    std::uint32_t pid() const { return pid_of_start_; }
    platform::ChildProcess* process() { return process_ ? &*process_ : nullptr; }

private:
    friend void stop_temporary_kernel(TemporaryKernel& kernel);
    std::optional<platform::ChildProcess> process_;
    std::uint32_t pid_of_start_ = process_ ? process_->identity().pid : 0;
};

// Resolves the kernel beside the program, checks its digest against the
// shipped manifest and runs that very image with "run -c <config>" in its
// folder, without a console window, standard output and error both appended
// to the self-test log through one shared handle. A refused digest starts
// nothing.
Result<TemporaryKernel> launch_temporary_kernel(const platform::Path& config_path, const platform::Path& log_path);

// Until both loopback ports take a connection (20 s on the clock), failing at
// once when the kernel has ended. It never stops the kernel.
Result<void> wait_loopback_readiness(TemporaryKernel& kernel, const LoopbackPorts& ports, Clock& clock = system_clock(),
                                     Sleeper& sleeper = real_sleeper());

// Terminates the kernel unless it has ended and waits for it; a holder already
// empty is left alone. Never fails.
void stop_temporary_kernel(TemporaryKernel& kernel);

}  // namespace pyrrox::proxy_self_test
