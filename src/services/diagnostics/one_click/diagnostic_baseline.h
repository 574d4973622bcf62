// The runtime as it stood when a run started: copied once from the loaded
// state, never changed. The run decides by it whether it may connect, and
// gives back to it what it changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime_state/enumerations.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::one_click {

struct DiagnosticBaseline {
    std::optional<std::string> active_node_id;
    std::uint64_t settings_revision = 0;
    std::uint64_t intent_revision = 0;
    bool session_active = false;
    bool desired_running = false;
    runtime_state::ProxyType proxy_type = runtime_state::ProxyType::Tun;
    runtime_state::ProxyMode proxy_mode = runtime_state::ProxyMode::Global;
    bool kill_switch_enabled = false;
    runtime_state::IpStrategy requested_ip_strategy = runtime_state::IpStrategy::Ipv4;
    runtime_state::RuntimeStatus runtime_status = runtime_state::RuntimeStatus::Off;

    static DiagnosticBaseline of(const runtime_state::PersistedRuntimeState& state) {
        return DiagnosticBaseline{state.active_node_id,      state.settings_revision, state.intent_revision,
                                  state.session_active,      state.desired_running,   state.proxy_type,
                                  state.proxy_mode,          state.kill_switch_enabled,
                                  state.requested_ip_strategy, state.runtime_status};
    }
    bool operator==(const DiagnosticBaseline&) const = default;
};

}  // namespace pyrrox::one_click
