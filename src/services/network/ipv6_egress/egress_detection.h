// Whether the machine has working IPv6 Internet egress outside its own TUN,
// remembered per network: the network signature, the suppression window, the
// cache, the local preconditions and, only when those hold, the public probe.
// The answer is also put into the in-memory runtime state under its locks.
#pragma once

#include <functional>

#include "foundation/clock.h"
#include "runtime_state/base_network.h"
#include "runtime_state/ipv6_egress.h"
#include "services/network/ipv6_egress/local_ipv6_egress.h"
#include "services/network/ipv6_egress/observation_window.h"
#include "services/network/ipv6_egress/public_probe.h"
#include "vocabulary/result.h"

namespace pyrrox::ipv6_egress {

inline constexpr const char* kObservationSuppressed = "network_observation_suppressed";
inline constexpr const char* kLocalEgressUnavailable = "local_ipv6_egress_unavailable";

// The runtime host's capture of the physical network, asked with the IPv6 check.
using BaseNetworkCapture = std::function<Result<runtime_state::BaseNetworkSnapshot>(bool check_ipv6)>;

struct DetectionDependencies {
    // Without one the detection goes on without a baseline signature.
    BaseNetworkCapture capture_base_network;
    std::function<LocalIpv6Egress()> check_local = check_local_ipv6_egress;
    ProbeSettings probe = build_probe_settings();
    ObservationWindow* window = &observation_window();
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// `suppressed_at_command`: whether observation was suppressed when the command
// started. Never fails: every failure ends up in the record.
runtime_state::Ipv6EgressState run_ipv6_egress_detection(bool suppressed_at_command,
                                                         const DetectionDependencies& dependencies);

// Puts the result into the composed runtime state under the coordinator lock,
// the runtime-state mutex and its lock file. The intent is written only when
// its fields differ from the composed state's, which they never do, since the
// composed state takes them from the intent; the snapshot is not written.
Result<void> record_ipv6_egress_in_runtime_state(const runtime_state::Ipv6EgressState& result, Clock& clock,
                                                 Sleeper& sleeper);

}  // namespace pyrrox::ipv6_egress
