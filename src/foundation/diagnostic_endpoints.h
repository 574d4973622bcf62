// The public endpoints the diagnostics ask, in one table: the address echo
// services the egress probes and the IPv6 egress detection use, the two
// origins the probes through the local proxy ask (the speed-test download
// endpoint and the video site's connectivity check), the speed-test service
// the proxy-only self test measures and the four connectivity sites. Each is a
// setting of the build (empty by default: a diagnostic whose endpoint is empty
// reports itself as not available and sends nothing), checked when the build
// is configured.
//
// Tests point them at loopback servers, never through the environment: unit
// tests through `ScopedDiagnosticEndpoints`, a running process through its test
// settings (`--test-setting diagnostics.<name>=<url>`, and
// `diagnostics.root=<PEM>` for the throw-away root), honoured only in builds
// with test automation, and the demo client (pyrrox-demo) through the hooks
// before anything reads the table. A test address is https on 127.0.0.1 or on a
// host under ".test" or ".localhost".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox {

enum class DiagnosticEndpoint : std::size_t {
    Ipv4EchoJson,    // answers {"ip": ...} to its query "format=json"
    Ipv4EchoIpPath,  // the bare address as text, at "/ip"
    Ipv4EchoText,    // the bare address as text, at its root
    Ipv6EchoJson,    // as Ipv4EchoJson, answering only over IPv6
    Ipv6EchoText,    // as Ipv4EchoText, answering only over IPv6
    // Origins (https, a host and perhaps a port, no path): the probes add their
    // fixed paths.
    SpeedTestDownload,   // answers "/__down?bytes=<n>" with a body of n bytes
    VideoConnectivity,   // the video site's entry, answering "/generate_204"
    // The speed-test service: its web page (path "/", the base of its scripts'
    // sources) and its API (path "/netflix/speedtest/v2", no query: the
    // measurement adds "https", "token" and "urlCount").
    SpeedTestServicePage,
    SpeedTestServiceApi,
    // The connectivity probe's sites, in its order (any https address).
    ConnectivityTaobao,  // a domestic shopping portal's home page
    ConnectivityBing,    // a search engine's home page
    ConnectivityGithub,  // a code-hosting service's API root
    ConnectivityGoogle,  // an international search engine's home page
};
inline constexpr std::size_t kDiagnosticEndpointCount = 13;
inline constexpr std::string_view kSpeedTestServiceApiPath = "/netflix/speedtest/v2";

struct DiagnosticEndpoints {
    std::array<std::string, kDiagnosticEndpointCount> urls;  // empty: not available in this build
    std::string extra_root_pem;                              // trusted besides the system's roots (tests only)

    const std::string& url(DiagnosticEndpoint endpoint) const { return urls[static_cast<std::size_t>(endpoint)]; }
    std::string& url(DiagnosticEndpoint endpoint) { return urls[static_cast<std::size_t>(endpoint)]; }
};

// The name of an endpoint in its test setting ("ipv4_echo_json", ...).
std::string_view diagnostic_endpoint_name(DiagnosticEndpoint endpoint);

// The build's table.
DiagnosticEndpoints built_diagnostic_endpoints();
// The table in force: the build's, with what tests put in its place.
DiagnosticEndpoints diagnostic_endpoints();

// Whether an endpoint is an origin, to which its caller adds the path.
bool is_origin_endpoint(DiagnosticEndpoint endpoint);

// Test hooks. The address must be https on 127.0.0.1 or on a ".test" or ".localhost" host,
// with no user or fragment, an origin endpoint's no path or query, the
// speed-test page's the path "/" and its API's that API path, both without a
// query; the root must be PEM certificate text.
Result<void> set_diagnostic_endpoint_for_tests(DiagnosticEndpoint endpoint, std::string_view url);
Result<void> set_diagnostic_root_for_tests(std::string_view pem);

// The hooks as test settings: "diagnostics." and an endpoint's name, and
// "diagnostics.root". The GUI role registers them before it reads its switches.
inline constexpr std::string_view kDiagnosticEndpointTestSettingPrefix = "diagnostics.";
inline constexpr std::string_view kDiagnosticRootTestSetting = "diagnostics.root";
void register_diagnostic_endpoint_test_settings();

// For unit tests: the given table is in force while the object lives, the one
// before it afterwards.
class ScopedDiagnosticEndpoints {
public:
    explicit ScopedDiagnosticEndpoints(DiagnosticEndpoints endpoints);
    ~ScopedDiagnosticEndpoints();
    ScopedDiagnosticEndpoints(const ScopedDiagnosticEndpoints&) = delete;
    ScopedDiagnosticEndpoints& operator=(const ScopedDiagnosticEndpoints&) = delete;

private:
    DiagnosticEndpoints previous_;
};

}  // namespace pyrrox
