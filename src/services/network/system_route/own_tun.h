// The interface indexes of the adapters named as the system's TUN ("Pyrrox TUN",
// or "ZarodeDUV TUN" of the former product line, as a byte-wise prefix of the
// alias or the description), by name alone or confirmed as the kernel's adapter.
#pragma once

#include <cstdint>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::system_route {

// Ascending, each once; IPv4 index and the IPv6 index when not 0.
Result<std::vector<std::uint32_t>> list_own_tun_interface_indexes();
// Only those whose identity is confirmed; the first failure ends the lookup.
Result<std::vector<std::uint32_t>> list_verified_own_tun_interface_indexes();

}  // namespace pyrrox::system_route
