// The read-only proof that the kernel set up its TUN as its configuration asks:
// the one tun inbound, the kernel's adapter with its addresses and DNS servers,
// and routes through the gateway covering exactly the required ranges. It
// never changes anything and never retries; the readiness wait calls it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/ip_address.h"
#include "services/network/system_route/route_target.h"
#include "services/network/system_route_native_tun/address_ranges.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route_native_tun {

struct KernelTunIdentity {
    std::string guid_fingerprint;
    std::vector<std::pair<ip::Address, std::optional<std::uint8_t>>> addresses;  // sorted, unique
    std::vector<ip::Address> dns_servers;                                           // sorted, unique
    std::uint64_t luid = 0;
    std::uint32_t ipv4_interface_index = 0;
    std::uint32_t ipv6_interface_index = 0;
    bool operator==(const KernelTunIdentity&) const = default;
};

struct NativeTunReadback {
    std::optional<std::uint32_t> interface_index;
    std::uint64_t routes_v4 = 0;
    std::uint64_t routes_v6 = 0;
    bool ipv6_route_applied = true;
    std::optional<std::string> ipv6_route_failure_reason;
};

struct TunRouteCounts {
    std::uint64_t routes_v4 = 0;
    std::uint64_t routes_v6 = 0;
};

Result<NativeTunReadback> read_back_native_tun(const json::Value& configuration);
// The one inbound of type "tun", with automatic and strict routes and DNS hijacking.
Result<json::Value> find_kernel_tun_inbound(const json::Value& configuration);
Result<KernelTunIdentity> read_current_kernel_tun_identity(const std::string& interface_name);
Result<TunRouteCounts> verify_kernel_tun_readback(const json::Value& configuration, const KernelTunIdentity& identity,
                                                  const std::vector<system_route::RouteRowImage>& rows);

// The ranges of one family under `key`; a missing key is none.
Result<std::vector<TunAddressRange>> read_tun_cidr_list(const json::Value& inbound, const char* key, ip::Family family);
// route_address (or the whole family) minus every route_exclude_address, normalized.
Result<std::vector<TunAddressRange>> compute_required_tun_routes(const json::Value& inbound, ip::Family family);
// The destinations of the rows on `interface_index` whose next hop is `gateway`, in row order.
Result<std::vector<TunAddressRange>> collect_observed_tun_routes(const std::vector<system_route::RouteRowImage>& rows,
                                                                 std::uint32_t interface_index,
                                                                 const ip::Address& gateway);

}  // namespace pyrrox::system_route_native_tun
