// Making a newly captured physical network the runtime's base network, in
// memory: the caller publishes and writes the state.
#pragma once

#include "runtime_state/base_network.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::base_network {

// Both the base network and the session baseline become `snapshot`; its DNS
// servers become the protection plan's and, when a DNS policy exists, the
// policy's direct servers; the IPv6 egress answer of the old network is
// dropped, keeping only the new network's signature.
void adopt_base_network_snapshot(runtime_state::PersistedRuntimeState& state,
                                 const runtime_state::BaseNetworkSnapshot& snapshot);

}  // namespace pyrrox::base_network
