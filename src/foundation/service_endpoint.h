// The account service's endpoint: the base address every service path is
// joined to, and the roots its certificate may chain to besides the system's.
//
// A build takes it from the build setting PYRROX_API_BASE_URL. Tests, and a
// running process only through its test settings (a test-automation build,
// never Release), may point it at a local server (https on 127.0.0.1 with a
// throwaway CA) before anything has read it. Nothing takes it from the environment or a
// user file, and once read it never changes for the process's life.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox {

struct ServiceEndpoint {
    std::string base_url;        // "https://" and the authority, no trailing "/"
    std::string host;            // as the URL parser writes it (lower case)
    std::uint16_t port = 443;    // the effective port
    std::string extra_root_pem;  // trusted besides the system's roots (tests only)
};

// The endpoint in force; the first call fixes it for the process.
const ServiceEndpoint& service_endpoint();

// The endpoint of a configured base address (an https address with a host):
// its scheme and authority, a configured path kept without trailing "/".
ServiceEndpoint service_endpoint_from(std::string_view base_url);

// Test hooks, before the first read only ("the service endpoint is already in
// use" after). The base address must be https on 127.0.0.1 with any port and
// no user, path, query or fragment; the root must be PEM certificate text.
Result<void> set_service_endpoint_for_tests(std::string_view base_url);
Result<void> set_service_root_for_tests(std::string_view pem);

// The two hooks as test settings (`--test-setting service.endpoint=<url>`,
// `--test-setting service.root=<PEM text>`), honoured only in builds with test
// automation. The GUI role registers them before it reads its switches.
inline constexpr std::string_view kServiceEndpointTestSetting = "service.endpoint";
inline constexpr std::string_view kServiceRootTestSetting = "service.root";
void register_service_endpoint_test_settings();

}  // namespace pyrrox
