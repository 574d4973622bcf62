#include "services/network/base_network/adopt.h"

namespace pyrrox::base_network {

void adopt_base_network_snapshot(runtime_state::PersistedRuntimeState& state,
                                 const runtime_state::BaseNetworkSnapshot& snapshot) {
    runtime_state::Ipv6EgressState egress;
    egress.network_signature = runtime_state::compute_network_signature(snapshot);
    state.ipv6_egress_state = std::move(egress);
    if (state.runtime_dns_policy) state.runtime_dns_policy->direct_dns_servers = snapshot.dns_servers;
    state.protection_plan.dns_server_ips = snapshot.dns_servers;
    state.base_network = snapshot;
    state.session_baseline = snapshot;
}

}  // namespace pyrrox::base_network
