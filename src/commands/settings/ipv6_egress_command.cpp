#include "commands/settings/ipv6_egress_command.h"

#include "commands/settings/network_gated_job.h"
#include "services/network/base_network/egress_baseline.h"
#include "services/network/ipv6_egress/observation_window.h"

namespace pyrrox::commands::settings {

Result<std::string> detect_ipv6_egress(AppHandle& app, kernel_process::KernelProcessState& process,
                                       ipv6_egress::DetectionDependencies dependencies) {
    return run_behind_network_gate(app, process, "IPv6 egress detection task failed: ",
                                   [dependencies = std::move(dependencies)]() -> Result<std::string> {
                                       const bool suppressed = dependencies.window->is_suppressed(*dependencies.clock);
                                       return ipv6_egress::run_ipv6_egress_detection(suppressed, dependencies)
                                           .serialize();
                                   });
}

Result<std::string> detect_ipv6_egress(AppHandle& app, kernel_process::KernelProcessState& process) {
    return detect_ipv6_egress(app, process, base_network::with_base_network_capture());
}

}  // namespace pyrrox::commands::settings
