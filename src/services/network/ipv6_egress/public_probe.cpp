#include "services/network/ipv6_egress/public_probe.h"

#include <optional>

#include "foundation/diagnostic_endpoints.h"
#include "foundation/ip_address.h"
#include "foundation/json/text_reader.h"
#include "services/common/http_client_pool/body_readers.h"
#include "services/common/http_client_pool/http_client.h"
#include "vocabulary/text.h"

namespace pyrrox::ipv6_egress {

std::optional<std::string> echo_body_address(const std::string& url, const std::string& body) {
    if (url.find("format=json") != std::string::npos) {
        auto document = json::parse(body);
        if (document && document->is_object()) {
            auto ip = document->find("ip");
            if (ip != document->end() && ip->is_string()) {
                const auto& text = ip->get_ref<const std::string&>();
                if (ip::parse_ipv6(text)) return text;
            }
        }
    }
    const std::string_view trimmed = text::trim(body);
    if (ip::parse_ipv6(trimmed)) return std::string(trimmed);
    return std::nullopt;
}

ProbeSettings build_probe_settings() {
    ProbeSettings settings;
    const DiagnosticEndpoints table = diagnostic_endpoints();
    for (const auto endpoint : {DiagnosticEndpoint::Ipv6EchoJson, DiagnosticEndpoint::Ipv6EchoText}) {
        if (!table.url(endpoint).empty()) settings.endpoints.push_back(table.url(endpoint));
    }
    settings.extra_root_pem = table.extra_root_pem;
    return settings;
}

Result<std::string> probe_public_ipv6(const ProbeSettings& settings) {
    if (settings.endpoints.empty()) return fail("IPv6 address echo services are not available in this build");
    http::ClientOptions options;  // no proxy: neither explicit, nor the system's, nor the environment's
    options.connect_timeout = settings.request_timeout;
    options.total_timeout = settings.request_timeout;
    options.user_agent = kProbeUserAgent;
    options.https_redirects_only = true;
    options.extra_root_pem = settings.extra_root_pem;
    auto client = http::Client::create(options);
    if (!client) return client.failure();

    std::optional<std::string> last;
    for (const std::string& url : settings.endpoints) {
        auto response = (*client)->get(url);
        if (!response) {
            last = url + " failed: " + response.failure().message;
            continue;
        }
        const long status = response->status();
        auto body = http::read_response_text_limited(std::move(*response), kProbeBodyMaxBytes);
        if (!body) {
            last = url + " body read failed: " + body.failure().message();
            continue;
        }
        if (status < 200 || status > 299) {
            last = url + " returned status=" + std::to_string(status) + " body=" + std::string(text::trim(*body));
            continue;
        }
        if (auto address = echo_body_address(url, *body)) return *address;
        last = url + " returned no IPv6 address";
    }
    return fail(last.value_or("ipv6_public_probe_failed"));
}

}  // namespace pyrrox::ipv6_egress
