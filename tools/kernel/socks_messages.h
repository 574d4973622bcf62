// The two messages a SOCKS 5 client sends before its connection is relayed,
// read from the bytes received so far: the greeting with its authentication
// methods, then the request with its command and destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "vless.h"

namespace pyrrox::kernel {

// The message is longer than what came so far: at least `size` bytes in all.
struct SocksNeedMore {
    std::size_t size = 0;
};
struct SocksRefusal {
    std::string reason;
};

struct SocksGreeting {
    bool no_auth = false;  // "no authentication" is among the offered methods
    std::size_t size = 0;  // bytes the greeting took
};
struct SocksRequest {
    std::uint8_t command = 0;
    Destination destination;
    std::size_t size = 0;  // bytes the request took
};

// Version 5 only; any number of methods.
std::variant<SocksNeedMore, SocksGreeting, SocksRefusal> read_socks_greeting(std::span<const std::uint8_t> bytes);
// An IPv4 or IPv6 address, or a domain name of up to 255 bytes, and the port.
std::variant<SocksNeedMore, SocksRequest, SocksRefusal> read_socks_request(std::span<const std::uint8_t> bytes);

}  // namespace pyrrox::kernel
