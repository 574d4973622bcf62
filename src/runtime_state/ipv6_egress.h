// Whether the machine reaches the Internet over IPv6 outside the tunnel, for
// which physical network, and why not. Every member absent: nothing is known.
#pragma once

#include <optional>
#include <string>

#include "foundation/json/record.h"

namespace pyrrox::runtime_state {

struct Ipv6EgressState : json::RecordForms<Ipv6EgressState> {
    std::optional<bool> available;
    std::optional<std::string> checked_at;
    std::optional<std::string> network_signature;
    std::optional<std::string> public_ip;
    std::optional<std::string> failure_reason;

    bool operator==(const Ipv6EgressState&) const = default;
    static const json::RecordSchema<Ipv6EgressState>& schema();
};

}  // namespace pyrrox::runtime_state
