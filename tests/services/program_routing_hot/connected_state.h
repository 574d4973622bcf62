// The runtime state of a connected TUN session at intent revision 7, as the
// hot tests stage it for the owner checks of their scripted kernels.
#pragma once

#include "runtime_state/persisted_state.h"

namespace pyrrox::program_routing_hot::testing_support {

inline runtime_state::PersistedRuntimeState connected_tun_state() {
    runtime_state::PersistedRuntimeState state;
    state.desired_running = true;
    state.proxy_type = runtime_state::ProxyType::Tun;
    state.session_active = true;
    state.intent_revision = 7;
    state.applied_intent_revision = 7;
    return state;
}

}  // namespace pyrrox::program_routing_hot::testing_support
