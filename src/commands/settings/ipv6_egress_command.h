// `detect_ipv6_egress`: whether this machine reaches the IPv6 Internet outside
// its own TUN, as the detection of the network observation service decides it
// (with the runtime host's capture of the physical network as the baseline
// that keys its cache). The embedded page does not call it; it is there for
// pages that show the IPv6 egress state on demand.
#pragma once

#include <string>

#include "commands/shell/app_handle.h"
#include "services/network/ipv6_egress/egress_detection.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::settings {

// In one blocking job: the startup network gate, the suppression window read
// once, the detection with `dependencies` (their clock reads the window). The
// state's compact JSON, or the gate's text, or
// "IPv6 egress detection task failed: {error}".
Result<std::string> detect_ipv6_egress(AppHandle& app, kernel_process::KernelProcessState& process,
                                       ipv6_egress::DetectionDependencies dependencies);
// With the machine's detection.
Result<std::string> detect_ipv6_egress(AppHandle& app, kernel_process::KernelProcessState& process);

}  // namespace pyrrox::commands::settings
