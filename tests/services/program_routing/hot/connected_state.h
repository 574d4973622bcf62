// The runtime state of a connected TUN session at intent revision 7, as the
// hot tests stage it for the owner checks of their scripted kernels.
#pragma once

#include <cstdint>
#include <string>

#include "runtime_state/persisted_state.h"
#include "services/program_routing/hot/control_api.h"
#include "services/program_routing/observer/api_identity_proof.h"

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

// The operations of an owner check that always passes: the port's owner the
// journal's kernel, its identity proven and fresh, the secret readable.
inline ControlApiOps owner_confirmed_ops(std::uint16_t port, const std::string& secret) {
    ControlApiOps ops;
    ops.load_runtime_state = [] { return Result<runtime_state::PersistedRuntimeState>(connected_tun_state()); };
    ops.verify_process_identity = [](const runtime_state::ProgramPolicyReceipt&) { return Result<bool>(true); };
    ops.observe_api_port_owner = [](std::uint32_t, std::uint16_t) { return program_routing::ApiOwnerVerdict::confirmed; };
    ops.observe_listed_port_owner = [](std::uint32_t, std::uint16_t) {
        return program_routing::ApiOwnerVerdict::confirmed;
    };
    ops.state_folder = [] { return Result<platform::Path>(platform::Path("/state/sing-box")); };
    ops.collect_api_identity_evidence = [](const Journal&, const platform::Path&) {
        return Result<routing_observer::ApiIdentityProof>(routing_observer::ApiIdentityProof::proven);
    };
    ops.is_api_identity_evidence_fresh = [](const Journal&, std::uint64_t) { return true; };
    ops.read_authorization = [secret] { return Result<std::string>("Bearer " + secret); };
    ops.controller_port = port;
    return ops;
}

}  // namespace pyrrox::program_routing_hot::testing_support
