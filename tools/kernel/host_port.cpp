// "host:port" as CONNECT requests and the flow channel name destinations.
#include "inbounds.h"
#include "values.h"

namespace pyrrox::kernel {

std::optional<Destination> parse_host_port(std::string_view text, std::uint16_t default_port) {
    Destination destination;
    std::string_view port_text;
    if (text.starts_with("[")) {
        auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        destination.host = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port_text = rest.substr(1);
        }
    } else {
        // Without a colon rfind gives npos, so the whole text is the host and the default port
        // applies.
        auto colon = text.rfind(':');
        destination.host = std::string(text.substr(0, colon));
        if (colon != std::string_view::npos) port_text = text.substr(colon + 1);
    }
    if (destination.host.empty()) return std::nullopt;
    destination.port = default_port;
    if (!port_text.empty()) {
        // The added colon hands a single port to the range parser, and the first end of the range
        // is the port: "[::1]:443" gives host ::1 and port 443. More than five characters are
        // refused, so "000443" fails though its value is in range.
        auto range = parse_port_range(std::string(port_text) + ":");
        if (!range || port_text.size() > 5) return std::nullopt;
        destination.port = range->first;
    }
    // Also catches a default of 0, by which a caller makes the port mandatory.
    if (destination.port == 0) return std::nullopt;
    return destination;
}

}  // namespace pyrrox::kernel
