// The temporary kernel's three ports, picked by the system on the loopback
// interface and only numbers until the kernel binds them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::proxy_self_test {

inline constexpr int kPortAllocationAttempts = 8;
inline constexpr std::string_view kNoDistinctPorts = "failed to allocate distinct loopback ports";

struct LoopbackPorts {
    std::uint16_t socks = 0;
    std::uint16_t http = 0;
    std::uint16_t api = 0;
};

using PortAllocator = std::function<Result<std::uint16_t>()>;

// A listener on 127.0.0.1 port 0, its port read back, closed again.
Result<std::uint16_t> allocate_loopback_port();

// Up to eight attempts of three ports (SOCKS, HTTP, API); an attempt with a
// repeated port is discarded, an allocation failure ends everything.
Result<LoopbackPorts> allocate_loopback_ports(const PortAllocator& allocate = allocate_loopback_port);

}  // namespace pyrrox::proxy_self_test
