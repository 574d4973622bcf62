// Asking public IPv6 address echo services, in order, which address the
// machine's own routing gives it: no proxy of any kind, so the answer is the
// path without the tunnel. Their addresses are settings of the build.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::ipv6_egress {

inline constexpr const char* kProbeUserAgent = "PyrroxDesktop/ipv6-egress";
inline constexpr std::uint64_t kProbeBodyMaxBytes = 64 * 1024;

struct ProbeSettings {
    // HTTPS; a URL containing "format=json" is read as JSON first.
    std::vector<std::string> endpoints;
    std::chrono::milliseconds request_timeout{4000};
    std::string extra_root_pem;  // trusted besides the system's roots (tests)
};

// The address in an echo service's answer exactly as it was sent, when it is a
// whole IPv6 address: the JSON object's "ip" when the URL asks for JSON, else
// the trimmed body.
std::optional<std::string> echo_body_address(const std::string& url, const std::string& body);

// The build's two echo services, those that are set.
ProbeSettings build_probe_settings();

// The first IPv6 address an endpoint answers, as received (not re-formatted).
// Otherwise the last endpoint's failure text, "ipv6_public_probe_failed" when
// none was recorded, or the text that the build has no echo service.
Result<std::string> probe_public_ipv6(const ProbeSettings& settings);

}  // namespace pyrrox::ipv6_egress
