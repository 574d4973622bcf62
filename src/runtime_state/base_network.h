// The physical network as the runtime host found it outside the tunnel, and
// the signature that identifies that network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"

namespace pyrrox::runtime_state {

struct BaseNetworkSnapshot : json::RecordForms<BaseNetworkSnapshot> {
    std::uint32_t interface_index = 0;
    std::string interface_alias;
    std::string local_ipv4;
    std::uint8_t prefix_length = 0;
    std::optional<std::string> local_network_cidr;
    std::string next_hop;
    std::vector<std::string> dns_servers;
    std::optional<std::uint32_t> ipv6_interface_index;
    std::optional<std::string> ipv6_interface_alias;
    std::optional<std::string> local_ipv6;
    std::optional<std::uint8_t> ipv6_prefix_length;
    std::optional<std::string> ipv6_next_hop;
    bool ipv6_checked = false;
    std::optional<std::string> network_signature;
    std::string captured_at;

    bool operator==(const BaseNetworkSnapshot&) const = default;
    static const json::RecordSchema<BaseNetworkSnapshot>& schema();
};

// The stored signature when present, else the one built from the members.
// Two snapshots of the same network give the same text.
std::string compute_network_signature(const BaseNetworkSnapshot& snapshot);

// "192.168.1.0/24" for 192.168.1.20 and 24; nothing for a prefix above 32 or
// an address that is not IPv4.
std::optional<std::string> local_network_cidr(const std::string& ipv4, std::uint8_t prefix_length);

}  // namespace pyrrox::runtime_state
