// The default routes of a family in the order Windows prefers them: route
// metric first, then interface metric, compared one after the other and never
// added; equal candidates keep their table order. Read fresh on every call.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "foundation/ip_address.h"
#include "platform/ip_helper.h"
#include "vocabulary/result.h"

namespace pyrrox::ipv6_egress {

namespace net = platform::net;

// What an interface without a readable entry counts as: after every readable one.
inline constexpr std::uint32_t kUnreadableInterfaceMetric = 2147483647;

struct DefaultRouteCandidate {
    std::uint32_t interface_index = 0;
    std::uint32_t route_metric = 0;
    std::uint32_t interface_metric = 0;
    ip::Address next_hop;  // either family, whatever the route's family

    bool operator==(const DefaultRouteCandidate&) const = default;
};

using InterfaceMetrics = std::map<std::uint32_t, std::uint32_t>;

// One GetIpInterfaceEntry per distinct interface index of the rows; a failed
// read gives kUnreadableInterfaceMetric.
InterfaceMetrics read_interface_metrics(std::uint16_t family, const std::vector<net::MibIpforwardRow2>& rows);
std::vector<DefaultRouteCandidate> select_default_routes(std::uint16_t family,
                                                         const std::vector<net::MibIpforwardRow2>& rows,
                                                         const InterfaceMetrics& metrics);
// The family's forward table (2 or 23), its interface metrics and the selection
// over both; the table reader's failure text unchanged.
Result<std::vector<DefaultRouteCandidate>> read_default_routes(std::uint16_t family);

}  // namespace pyrrox::ipv6_egress
