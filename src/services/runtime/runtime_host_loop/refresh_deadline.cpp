#include "services/runtime/runtime_host_loop/refresh_deadline.h"

#include "foundation/ip_address.h"

namespace pyrrox::runtime_host_loop {

std::optional<std::chrono::steady_clock::time_point> next_metadata_refresh_deadline(
    const runtime_state::PersistedRuntimeState& state, std::string_view /*context*/, const Clock& clock) {
    const auto& domain = state.node_connect_state.domain;
    // The whole text must be the address: "1.2.3.4 " or "1.2.3.4:443" is a name to resolve.
    if (domain && ip::parse_address(*domain)) return std::nullopt;
    return clock.steady_now() + kMetadataRefreshDelay;
}

}  // namespace pyrrox::runtime_host_loop
