// The addresses of the physical network that the kernel's TUN must leave
// alone, beyond the private ranges the configuration always excludes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_state/base_network.h"

namespace pyrrox::kernel_process {

// The ranges the configuration builder excludes itself, in its order.
inline constexpr std::array<std::string_view, 5> kFixedLocalRanges = {
    "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16"};

// The snapshot's `localNetworkCidr`, `localIpv4`/32 and `nextHop`/32 that do
// not lie inside a fixed range (anything that is not IPv4 CIDR text stays as
// it is), sorted by bytes without duplicates. Empty without a snapshot.
std::vector<std::string> build_local_network_exclusions(const std::optional<runtime_state::BaseNetworkSnapshot>& base);

}  // namespace pyrrox::kernel_process
