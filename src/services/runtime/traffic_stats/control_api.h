// The kernel's control API as the traffic statistics reach it: where it
// listens and the Authorization header of the kernel in use. Every kernel this
// client starts has a per-launch secret; every request sends it.
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary/result.h"

namespace pyrrox::traffic_stats {

// "http://127.0.0.1:22110/connections", or the same on the loopback port a
// test handed in.
std::string control_api_connections_url();

// "Bearer <secret>" read from sing-box-config.json, the configuration of the
// kernel in use; read again whenever that file changes (its size or write
// time), otherwise the header read last. Fails with the reader's reason; the
// secret never appears in a failure.
Result<std::string> control_api_authorization();

// The failure text of a request that could not be sent for want of a secret.
std::string control_api_secret_unavailable(const std::string& reason);

// Points every control API request of the process at 127.0.0.1:`port` while
// it lives (tests: a scripted control API on a free port).
class ScopedControlApiPort {
public:
    explicit ScopedControlApiPort(std::uint16_t port);
    ~ScopedControlApiPort();
    ScopedControlApiPort(const ScopedControlApiPort&) = delete;
    ScopedControlApiPort& operator=(const ScopedControlApiPort&) = delete;

private:
    std::uint16_t previous_;
};

}  // namespace pyrrox::traffic_stats
