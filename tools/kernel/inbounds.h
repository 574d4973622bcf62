// The local listeners' protocols: SOCKS 5 and HTTP proxy requests, and the
// mixed listener that tells them apart by the first byte.
#pragma once

#include <memory>
#include <string>

#include "kernel.h"

namespace pyrrox::kernel {

// `already_read`: bytes the listener took from the socket before handing it over.
Task<void> serve_socks(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket,
                       std::string already_read);
Task<void> serve_http(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket,
                      std::string already_read);
Task<void> serve_mixed(Kernel& kernel, const Inbound& inbound, std::unique_ptr<TcpStream> socket);

// "host:port" with an IPv6 host in brackets; nullopt when it does not parse.
std::optional<Destination> parse_host_port(std::string_view text, std::uint16_t default_port);

}  // namespace pyrrox::kernel
