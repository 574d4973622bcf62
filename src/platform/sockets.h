// Name resolution and TCP connects, for measuring how fast a server answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::platform {

struct SocketAddress {
    std::string ip;  // literal address, IPv6 without brackets
    std::uint16_t port = 0;
    bool is_ipv6 = false;
};

// The system resolver (getaddrinfo) for "host:port": addresses in its order.
// An address literal needs no lookup. Has no time-out of its own.
Result<std::vector<SocketAddress>> resolve_tcp(const std::string& host, std::uint16_t port);

// Opens a TCP connection within the time-out, sets TCP_NODELAY (ignoring a
// failure) and closes it again. Failures carry the system's text ("Connection
// refused (os error 111)", "connection timed out").
Result<void> tcp_connect_probe(const SocketAddress& address, std::chrono::milliseconds timeout);

}  // namespace pyrrox::platform
