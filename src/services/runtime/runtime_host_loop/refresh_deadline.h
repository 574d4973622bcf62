// When the running connection's metadata is next refreshed. The refresh
// exists to follow the node's name resolution; a node reached by a literal
// address has none to follow, so nothing is scheduled for it.
//
// The two other timing gates of the loop live with the state they read:
// `ipv6_egress::is_network_observation_suppressed` (the suppression window)
// and the network change watch's `base_refresh_due` (the recheck gate).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "runtime_state/persisted_state.h"

namespace pyrrox::runtime_host_loop {

inline constexpr std::chrono::seconds kMetadataRefreshDelay{30};

// Now plus 30 s on `clock`, or none when the node connect state's `domain` is
// exactly a literal IPv4 (dotted decimal, no leading zeros) or IPv6 address.
// `context` says which step asks ("runtime-start", "periodic-refresh",
// "legacy-stabilizing-recovery"); it does not change the answer.
std::optional<std::chrono::steady_clock::time_point> next_metadata_refresh_deadline(
    const runtime_state::PersistedRuntimeState& state, std::string_view context, const Clock& clock = system_clock());

}  // namespace pyrrox::runtime_host_loop
