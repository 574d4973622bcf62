// One minimal protocol exchange with a local proxy listener, bounded by one
// absolute deadline: connect, send and every receive wait only for what is
// left of it. A hostile listener gets at most that time and 512 bytes of
// buffer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "foundation/clock.h"

namespace pyrrox::runtime_listener_health {

enum class ListenerFailure { deadline, connect, write, read, invalid_response };

// "deadline", "connect", "write", "read", "invalid-response".
std::string_view listener_failure_name(ListenerFailure failure);

struct ListenerProbeOutcome {
    std::optional<ListenerFailure> failure;  // absent on success
    bool tcp_reachable = false;              // the TCP connection was established

    bool protocol_ready() const { return !failure.has_value(); }
    std::optional<std::string_view> failure_class() const;
    bool operator==(const ListenerProbeOutcome&) const = default;
};

enum class ListenerProtocol { socks, http };

using Deadline = std::chrono::steady_clock::time_point;

// Connects to 127.0.0.1:port and speaks one exchange: SOCKS5 method
// negotiation (05 01 00, answer 05 00) or an HTTP "OPTIONS *" whose status
// line must be HTTP/1.0 or HTTP/1.1 with status 400. The deadline is a
// monotonic instant of `clock`.
ListenerProbeOutcome probe_local_proxy_listener(std::uint16_t port, Deadline deadline, ListenerProtocol protocol,
                                                const Clock& clock = system_clock());
ListenerProbeOutcome probe_local_socks_listener(std::uint16_t port, Deadline deadline,
                                                const Clock& clock = system_clock());
ListenerProbeOutcome probe_local_http_listener(std::uint16_t port, Deadline deadline,
                                               const Clock& clock = system_clock());

}  // namespace pyrrox::runtime_listener_health
