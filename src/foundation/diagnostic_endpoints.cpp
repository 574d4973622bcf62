#include "foundation/diagnostic_endpoints.h"

#include <mutex>
#include <utility>

#include "foundation/url/url.h"
#include "platform/test_switches.h"
#include "vocabulary/text.h"

namespace pyrrox {
namespace {

constexpr std::size_t kMaxRootPem = 64 * 1024;

constexpr std::array<std::string_view, kDiagnosticEndpointCount> kNames{
    "ipv4_echo_json", "ipv4_echo_ip_path", "ipv4_echo_text", "ipv6_echo_json", "ipv6_echo_text",
    "speed_test_download", "video_connectivity", "speed_test_service_page", "speed_test_service_api",
    "connectivity_taobao", "connectivity_bing", "connectivity_github", "connectivity_google",
};

struct TableSlot {
    std::mutex mutex;
    DiagnosticEndpoints table = built_diagnostic_endpoints();
};

TableSlot& slot() {
    static TableSlot s;
    return s;
}

// 127.0.0.1, a name under ".test" (resolved only where a test makes it
// resolve), or a name under ".localhost", which always means this machine's
// loopback (the HTTP client resolves it so without asking any resolver).
bool is_test_host(std::string_view host) {
    return host == "127.0.0.1" || (host.size() > 5 && host.ends_with(".test")) ||
           (host.size() > 10 && host.ends_with(".localhost"));
}

// The path and query an endpoint's address may have.
bool fits_endpoint(DiagnosticEndpoint endpoint, const url::Url& address) {
    const bool root = address.path.empty() || address.path == "/";
    switch (endpoint) {
        case DiagnosticEndpoint::SpeedTestDownload:
        case DiagnosticEndpoint::VideoConnectivity:
        case DiagnosticEndpoint::SpeedTestServicePage: return root && !address.query;
        case DiagnosticEndpoint::SpeedTestServiceApi: return address.path == kSpeedTestServiceApiPath && !address.query;
        default: return true;
    }
}

}  // namespace

std::string_view diagnostic_endpoint_name(DiagnosticEndpoint endpoint) {
    return kNames[static_cast<std::size_t>(endpoint)];
}

DiagnosticEndpoints built_diagnostic_endpoints() {
    DiagnosticEndpoints table;
    table.url(DiagnosticEndpoint::Ipv4EchoJson) = PYRROX_IPV4_ECHO_JSON_URL;
    table.url(DiagnosticEndpoint::Ipv4EchoIpPath) = PYRROX_IPV4_ECHO_IP_PATH_URL;
    table.url(DiagnosticEndpoint::Ipv4EchoText) = PYRROX_IPV4_ECHO_TEXT_URL;
    table.url(DiagnosticEndpoint::Ipv6EchoJson) = PYRROX_IPV6_ECHO_JSON_URL;
    table.url(DiagnosticEndpoint::Ipv6EchoText) = PYRROX_IPV6_ECHO_TEXT_URL;
    table.url(DiagnosticEndpoint::SpeedTestDownload) = PYRROX_SPEED_TEST_DOWNLOAD_ORIGIN;
    table.url(DiagnosticEndpoint::VideoConnectivity) = PYRROX_VIDEO_CONNECTIVITY_ORIGIN;
    table.url(DiagnosticEndpoint::SpeedTestServicePage) = PYRROX_SPEED_TEST_SERVICE_PAGE_URL;
    table.url(DiagnosticEndpoint::SpeedTestServiceApi) = PYRROX_SPEED_TEST_SERVICE_API_URL;
    table.url(DiagnosticEndpoint::ConnectivityTaobao) = PYRROX_CONNECTIVITY_TAOBAO_URL;
    table.url(DiagnosticEndpoint::ConnectivityBing) = PYRROX_CONNECTIVITY_BING_URL;
    table.url(DiagnosticEndpoint::ConnectivityGithub) = PYRROX_CONNECTIVITY_GITHUB_URL;
    table.url(DiagnosticEndpoint::ConnectivityGoogle) = PYRROX_CONNECTIVITY_GOOGLE_URL;
    return table;
}

bool is_origin_endpoint(DiagnosticEndpoint endpoint) {
    return endpoint == DiagnosticEndpoint::SpeedTestDownload || endpoint == DiagnosticEndpoint::VideoConnectivity;
}

DiagnosticEndpoints diagnostic_endpoints() {
    TableSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.table;
}

Result<void> set_diagnostic_endpoint_for_tests(DiagnosticEndpoint endpoint, std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed || parsed->scheme != "https" || !parsed->host || !is_test_host(*parsed->host) ||
        !parsed->username.empty() || !parsed->password.empty() || parsed->fragment || !fits_endpoint(endpoint, *parsed)) {
        return fail("a diagnostic endpoint for tests must be https on 127.0.0.1, a .test or a .localhost host: " +
                    std::string(address));
    }
    TableSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.table.url(endpoint) = std::string(address);
    return {};
}

Result<void> set_diagnostic_root_for_tests(std::string_view pem) {
    if (pem.size() > kMaxRootPem || pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) {
        return fail("the trusted root for tests is not a PEM certificate");
    }
    TableSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.table.extra_root_pem = std::string(pem);
    return {};
}

void register_diagnostic_endpoint_test_settings() {
    for (std::size_t i = 0; i < kDiagnosticEndpointCount; ++i) {
        const auto endpoint = static_cast<DiagnosticEndpoint>(i);
        platform::register_test_setting(std::string(kDiagnosticEndpointTestSettingPrefix) + std::string(kNames[i]),
                                        [endpoint](std::string_view value) {
                                            return set_diagnostic_endpoint_for_tests(endpoint, value);
                                        });
    }
    platform::register_test_setting(std::string(kDiagnosticRootTestSetting), set_diagnostic_root_for_tests);
}

ScopedDiagnosticEndpoints::ScopedDiagnosticEndpoints(DiagnosticEndpoints endpoints) {
    TableSlot& s = slot();
    std::lock_guard lock(s.mutex);
    previous_ = std::exchange(s.table, std::move(endpoints));
}

ScopedDiagnosticEndpoints::~ScopedDiagnosticEndpoints() {
    TableSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.table = std::move(previous_);
}

}  // namespace pyrrox
