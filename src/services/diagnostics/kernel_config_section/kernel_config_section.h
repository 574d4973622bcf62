// The report section "kernel-config" / "Kernel Config Summary": the kernel
// configuration the client generated, as the run summarised it after
// connecting, judged against the after-connect runtime snapshot. Six checks
// always (load, outbounds, routing summary, QUIC policy, local-address guard,
// and the TUN-loop audit's check unchanged), the native DNS hijack scope for a
// sing-box kernel, and in global TUN the DNS query strategy, DNS hijack and
// DNS bypass guard. Pure: reads the input only; never fails.
#pragma once

#include "foundation/clock.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_kernel_config_section {

inline constexpr const char* kKernelConfigSectionKey = "kernel-config";
inline constexpr const char* kKernelConfigSectionTitle = "Kernel Config Summary";

diagnostic_model::DiagnosticSection build_kernel_config_section(const diagnostic_model::RunnerInput& input,
                                                                const Clock& clock = system_clock());

}  // namespace pyrrox::diagnostic_kernel_config_section
