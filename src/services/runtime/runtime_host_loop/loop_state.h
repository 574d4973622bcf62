// What the runtime host's main loop keeps from one pass to the next. Each pass
// reloads the runtime state from disk; only this survives between passes, and
// only the loop's own thread touches it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime_state/persisted_state.h"
#include "services/runtime/runtime_supervision/listener_supervision.h"
#include "services/runtime/runtime_supervision/network_change.h"

namespace pyrrox::runtime_host_loop {

using runtime_supervision::ListenerFailureTracker;
using runtime_supervision::RealChangeCandidate;
using SteadyInstant = std::chrono::steady_clock::time_point;

// What a running connection was built from: the intent's connection fields,
// the control-plane domains its configuration routes directly, and what the
// configuration took from the node (`node_configuration_content`; none when it
// could not be told). A new intent revision that changes none of them (a commit
// of settings the kernel never reads) is taken without rebuilding the
// connection; a node whose content changed under the same id (a subscription
// refresh that moved its server) is rebuilt.
struct AppliedConnection {
    runtime_state::ProxyType proxy_type = runtime_state::ProxyType::Tun;
    runtime_state::ProxyMode proxy_mode = runtime_state::ProxyMode::Global;
    bool kill_switch_enabled = false;
    std::optional<runtime_state::ProgramPolicyTarget> program_policy_target;
    runtime_state::IpStrategy requested_ip_strategy = runtime_state::IpStrategy::Ipv4;
    std::vector<std::string> control_plane_direct_domains;
    std::optional<std::string> node_content;

    bool operator==(const AppliedConnection&) const = default;
};

// The connection `state` asks for, with the control-plane domains `domains`
// and the node's content `node_content`.
AppliedConnection connection_asked_for(const runtime_state::PersistedRuntimeState& state,
                                       std::vector<std::string> domains,
                                       std::optional<std::string> node_content = std::nullopt);

struct RuntimeHostLoopState {
    // The runtime this loop started is current.
    bool connected = false;
    // Started (or a stabilizing state recovered) since a stop-branch pass last slept.
    bool started = false;
    // Of the state with which the last start succeeded; read only while connected.
    std::uint64_t applied_intent_revision = 0;
    std::optional<std::string> applied_node;
    // What that start built; none until a start (or a stabilizing recovery) succeeded.
    std::optional<AppliedConnection> applied_connection;
    // Passes in a row without anything to run (saturating); the stop branch ends the loop past 9.
    std::uint32_t idle_passes = 0;
    // Whether a pass has finished: only then is there a last seen intent revision.
    bool passes_completed = false;
    // Parent inspections that failed in a row (saturating).
    std::uint8_t parent_unverifiable_count = 0;
    // The listener supervision's and the network change handling's parts.
    ListenerFailureTracker listener_failures;
    RealChangeCandidate real_change_candidate;
    // When the periodic metadata refresh is due; none when none is scheduled.
    std::optional<SteadyInstant> next_refresh;
};

}  // namespace pyrrox::runtime_host_loop
