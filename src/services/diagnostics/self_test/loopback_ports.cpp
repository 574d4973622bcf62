#include "services/diagnostics/self_test/loopback_ports.h"

#include <string>

#include "platform/tcp_listener.h"

namespace pyrrox::proxy_self_test {

Result<std::uint16_t> allocate_loopback_port() {
    auto listener = platform::TcpListener::bind_ipv4("127.0.0.1", 0, 1);
    if (!listener) return listener.failure();
    return listener->local_port();
}

Result<LoopbackPorts> allocate_loopback_ports(const PortAllocator& allocate) {
    for (int attempt = 0; attempt < kPortAllocationAttempts; ++attempt) {
        LoopbackPorts ports;
        for (std::uint16_t* port : {&ports.socks, &ports.http, &ports.api}) {
            auto allocated = allocate();
            if (!allocated) return allocated.failure();
            *port = *allocated;
        }
        if (ports.socks != ports.http && ports.socks != ports.api && ports.http != ports.api) return ports;
    }
    return fail(std::string(kNoDistinctPorts));
}

}  // namespace pyrrox::proxy_self_test
