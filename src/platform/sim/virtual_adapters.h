// The simulated machine's TUN driver: a process creates a virtual adapter and
// owns it. The adapter lives as long as its owner (pid and creation time
// recorded): once the owner has ended, however it ended, the adapter goes with
// its addresses, DNS servers and routes at the next read of the network, unless
// the machine keeps such adapters (`pyrrox-sim set tun-adapter-lifetime persistent`).
#pragma once

#include <cstdint>
#include <string>

#include "platform/ip_helper.h"
#include "vocabulary/result.h"

namespace pyrrox::platform::sim {

struct VirtualAdapterRequest {
    std::string alias;
    std::string description;  // the alias when empty
    std::uint32_t mtu = 1500;
    net::Guid guid;           // drawn at random when zero
};

struct VirtualAdapter {
    std::uint32_t index = 0;  // the same for both families
    net::NetLuid luid = 0;
};

// Creates the adapter (interface type 53, up, both families bound) owned by
// this process. An adapter with the same alias is replaced, with all it carried.
Result<VirtualAdapter> create_virtual_adapter(const VirtualAdapterRequest& request);
// Removes the adapter with all it carried.
Result<void> close_virtual_adapter(std::uint32_t index);

}  // namespace pyrrox::platform::sim
