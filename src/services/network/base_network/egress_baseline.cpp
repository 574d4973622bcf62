#include "services/network/base_network/egress_baseline.h"

#include "services/network/base_network/capture.h"

namespace pyrrox::base_network {

ipv6_egress::DetectionDependencies with_base_network_capture(ipv6_egress::DetectionDependencies dependencies) {
    const Clock* clock = dependencies.clock;
    dependencies.capture_base_network = [clock](bool check_ipv6) {
        return capture_base_network_snapshot(check_ipv6, *clock);
    };
    return dependencies;
}

}  // namespace pyrrox::base_network
