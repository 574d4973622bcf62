// The target of a connection the live capture observes, in one comparison
// form whatever way the kernel wrote it: a bare address, "host:port", or a URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::kernel_live_capture {

struct DestinationEndpoint {
    std::string host;  // a canonical address text or a lower-case DNS name
    std::optional<std::uint16_t> port;
    bool operator==(const DestinationEndpoint&) const = default;
};

// None for a text that is empty, over 4096 bytes or holds a control
// character; for a URL of a scheme other than http, https, ws and wss; and for
// a host that is neither an address nor a DNS name of labels of letters,
// digits and '-' (none starting or ending with '-'). A URL without a port
// takes its scheme's default (80, 443); "host:port" and a bare host keep what
// they say.
std::optional<DestinationEndpoint> parse_destination_endpoint(std::string_view text);

}  // namespace pyrrox::kernel_live_capture
