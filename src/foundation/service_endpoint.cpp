/*
 * Builds the service endpoint on first request and keeps that same object for the rest of the
 * process. Until then two test setters may replace the base URL or add a root certificate;
 * afterwards they fail. One mutex orders the setters against the first use, and later readers skip
 * it through an atomic flag.
 */
#include "foundation/service_endpoint.h"

#include <atomic>
#include <mutex>

#include "foundation/build_info.h"
#include "foundation/url/url.h"
#include "platform/test_switches.h"

namespace pyrrox {
namespace {

constexpr std::size_t kMaxRootPem = 64 * 1024;

struct EndpointSlot {
    std::mutex mutex;
    // Goes from false to true once and never back; from then on endpoint is not written, which is
    // what permits reading it without the mutex.
    std::atomic<bool> fixed{false};
    std::string base_url{build_info::kApiBaseUrl};
    std::string extra_root_pem;
    ServiceEndpoint endpoint;
};

EndpointSlot& slot() {
    static EndpointSlot s;
    return s;
}

// Call with the slot's mutex held, or the first use could slip in between this check and the
// caller's write.
Result<void> before_first_use(EndpointSlot& s) {
    if (s.fixed.load(std::memory_order_acquire)) return fail("the service endpoint is already in use");
    return {};
}

}  // namespace

ServiceEndpoint service_endpoint_from(std::string_view base_url) {
    ServiceEndpoint out;
    auto parsed = url::parse(base_url);
    if (!parsed || !parsed->host) {
        // The build setting is checked when the build is configured; nothing
        // else reaches here.
        out.base_url = std::string(base_url);
        return out;
    }
    out.host = *parsed->host;
    // The port falls back to 443, but base_url below names a port only when the parsed URL has
    // one. A path of "/api/" is kept as "/api", and "/" becomes empty.
    out.port = parsed->port.value_or(443);
    std::string path = parsed->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    out.base_url = parsed->scheme + "://" + out.host + (parsed->port ? ":" + std::to_string(*parsed->port) : "") + path;
    return out;
}

const ServiceEndpoint& service_endpoint() {
    EndpointSlot& s = slot();
    // This acquire pairs with the release store below, so a thread that sees true also sees the
    // finished endpoint.
    if (s.fixed.load(std::memory_order_acquire)) return s.endpoint;
    std::lock_guard lock(s.mutex);
    // Checked again because several threads can get past the first check; those that waited for
    // the mutex find the work done.
    if (!s.fixed.load(std::memory_order_relaxed)) {
        s.endpoint = service_endpoint_from(s.base_url);
        // Must follow the assignment above, which replaces the whole endpoint, and precede the
        // store that publishes it.
        s.endpoint.extra_root_pem = s.extra_root_pem;
        s.fixed.store(true, std::memory_order_release);
    }
    return s.endpoint;
}

Result<void> set_service_endpoint_for_tests(std::string_view base_url) {
    auto parsed = url::parse(base_url);
    if (!parsed || parsed->scheme != "https" || parsed->host != "127.0.0.1" || !parsed->username.empty() ||
        !parsed->password.empty() || parsed->path != "/" || parsed->query || parsed->fragment) {
        return fail("the service endpoint for tests must be https on 127.0.0.1: " + std::string(base_url));
    }
    EndpointSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (auto free = before_first_use(s); !free) return free;
    // Only the text is stored; the endpoint is built from it on first use.
    s.base_url = url::serialize(*parsed);
    return {};
}

Result<void> set_service_root_for_tests(std::string_view pem) {
    if (pem.size() > kMaxRootPem || pem.find("-----BEGIN CERTIFICATE-----") == std::string_view::npos) {
        return fail("the trusted root for tests is not a PEM certificate");
    }
    EndpointSlot& s = slot();
    std::lock_guard lock(s.mutex);
    if (auto free = before_first_use(s); !free) return free;
    s.extra_root_pem = std::string(pem);
    return {};
}

// Only ties the setting names to their setters; a setter that runs after the first
// service_endpoint() call returns a failure.
void register_service_endpoint_test_settings() {
    platform::register_test_setting(std::string(kServiceEndpointTestSetting), set_service_endpoint_for_tests);
    platform::register_test_setting(std::string(kServiceRootTestSetting), set_service_root_for_tests);
}

}  // namespace pyrrox
