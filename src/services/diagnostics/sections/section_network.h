// The network work of the report sections that ask the network while the
// report is built (the API and node sections): name lookups through the
// system resolver, and one direct HTTPS GET to the service endpoint of which
// only the status is read. One seam: the runner binds the system resolver, so
// that nothing here includes a platform header, and tests hand a resolver
// that answers a fixed table and an endpoint on loopback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/service_endpoint.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_sections {

// One answer of a lookup: the address alone (dotted decimal, or IPv6 text
// without brackets), no port.
struct ResolvedAddress {
    std::string ip;
    bool is_ipv6 = false;

    bool operator==(const ResolvedAddress&) const = default;
};

// A host and a TCP port to its addresses in the resolver's order, repetitions
// kept, or the system's error text.
using HostResolver = std::function<Result<std::vector<ResolvedAddress>>(const std::string& host, std::uint16_t port)>;

struct StatusRequest {
    std::string url;
    std::string extra_root_pem;  // trusted besides the system's roots
    std::chrono::milliseconds limit{0};
};
// The status code of the final response, or the client's error text.
using StatusGet = std::function<Result<long>(const StatusRequest& request)>;

inline constexpr std::chrono::milliseconds kDirectRequestLimit{10000};
inline constexpr std::string_view kDiagnosticsUserAgent = "Pyrrox-Diagnostics/1.0";
inline constexpr std::uint16_t kLookupPort = 443;

// The GET the sections send: a client made for this one request with `limit`
// as its whole time (libcurl's clock), no proxy (none given, none from the
// environment), the User-Agent above, the system roots plus the extra root,
// the client's default redirects; the status line and headers awaited, the
// body dropped unread.
Result<long> direct_status_get(const StatusRequest& request);

struct SectionNetwork {
    HostResolver resolve;
    ServiceEndpoint endpoint;
    std::chrono::milliseconds request_limit = kDirectRequestLimit;
    StatusGet get = direct_status_get;
};

// The addresses of `host` for port 443: a literal address, also an IPv6 one
// in brackets, is its own one answer without asking the resolver; any other
// host, blank ones included, goes to the resolver exactly as written.
Result<std::vector<ResolvedAddress>> resolve_section_host(const SectionNetwork& network, const std::string& host);

}  // namespace pyrrox::diagnostic_sections
