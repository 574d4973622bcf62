// The rows of the simulated IP Helper made from network.json's entries, for the
// calls and for the notifications.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/ip_helper.h"

namespace pyrrox::platform::sim {

net::MibUnicastIpAddressRow unicast_row(const nlohmann::json& row, const nlohmann::json& network);
net::MibIpforwardRow2 forward_row(const nlohmann::json& row, const nlohmann::json& network);
net::MibIpinterfaceRow interface_row_of(const nlohmann::json& interface, std::uint16_t family, std::uint32_t index,
                                        net::NetLuid luid);

}  // namespace pyrrox::platform::sim
