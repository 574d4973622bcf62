// Which interfaces are the system's own TUN, which are other virtual adapters
// and which are physical, with the physical adapters' interfaces and gateways,
// the interface fingerprint and the classification of default routes. All of
// it only reads the machine.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ip_address.h"
#include "services/network/windows_tun_recovery/adapter_classes.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_identity.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

namespace net = platform::net;
using windows_tun_recovery::NativeAdapterRow;

// The adapter-name predicates live beside the adapter rows, so that the TUN
// residue observation below this service can use them too.
using windows_tun_recovery::is_own_tun_adapter_name;
using windows_tun_recovery::kAccessLoopback;
using windows_tun_recovery::kConnectionDedicated;
using windows_tun_recovery::is_virtual_adapter;
using windows_tun_recovery::is_physical_adapter_candidate;

using windows_tun_recovery::guid_fingerprint;
Result<std::string> interface_guid_fingerprint(std::uint32_t interface_index);

// One physical gateway: the adapter's interface index of the gateway's family.
struct GatewayCandidate {
    std::uint32_t interface_index = 0;
    ip::Address address;  // its family is the candidate's family

    // Interface index, then IPv4 before IPv6, then the address as a number.
    auto operator<=>(const GatewayCandidate&) const = default;
};

// A walk over an adapter list; the two steps below take it one item further.
struct AdapterWalk {
    explicit AdapterWalk(const std::vector<NativeAdapterRow>& list) : adapters(&list) {}
    const std::vector<NativeAdapterRow>* adapters;
    std::size_t adapter = 0;
    std::size_t item = 0;
};
// The next gateway of a physical adapter that can serve as one, in list and gateway order.
std::optional<GatewayCandidate> next_physical_gateway(AdapterWalk& walk);
// Each physical adapter's interface index (even 0), then its IPv6 index when not 0.
std::optional<std::uint32_t> next_physical_interface_index(AdapterWalk& walk);

// GetIpInterfaceEntry for (family, index); timed as "route.interface.get".
Result<net::MibIpinterfaceRow> read_ip_interface_entry(std::uint16_t family, std::uint32_t interface_index);

// Ascending, each once. Read from the adapter list without hidden interfaces.
Result<std::vector<std::uint32_t>> list_physical_interface_indexes();
// Sorted, each once.
Result<std::vector<GatewayCandidate>> list_physical_gateway_candidates();
// The candidate of the family (2 or 23) whose interface has the lowest metric;
// an unreadable metric loses; on a tie the earlier candidate wins.
std::optional<GatewayCandidate> pick_lowest_metric_interface(const std::vector<GatewayCandidate>& candidates,
                                                             std::uint16_t family);

struct DefaultRouteFlags {
    bool physical_ipv4_default = false;
    bool physical_ipv6_default = false;
    bool tun_default = false;
    bool operator==(const DefaultRouteFlags&) const = default;
};
DefaultRouteFlags classify_default_routes(const std::vector<net::MibIpforwardRow2>& ipv4_rows,
                                          const std::vector<net::MibIpforwardRow2>& ipv6_rows,
                                          const std::set<std::uint32_t>& tun_set,
                                          const std::set<std::uint32_t>& physical_set);

}  // namespace pyrrox::system_route
