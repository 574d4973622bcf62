#include "services/diagnostics/sections/section_network.h"

#include "foundation/ip_address.h"
#include "services/common/http_client_pool/http_client.h"

namespace pyrrox::diagnostic_sections {

Result<long> direct_status_get(const StatusRequest& request) {
    http::ClientOptions options;
    options.total_timeout = request.limit;
    options.user_agent = std::string(kDiagnosticsUserAgent);
    options.extra_root_pem = request.extra_root_pem;
    auto client = http::Client::create(std::move(options));
    if (!client) return fail(client.error());
    auto response = (*client)->get(request.url);
    if (!response) return fail(response.failure().message);
    return response->status();
}

Result<std::vector<ResolvedAddress>> resolve_section_host(const SectionNetwork& network, const std::string& host) {
    if (ip::is_literal_address(host)) {
        const auto address = ip::parse_address(ip::without_brackets(host));
        if (address) return std::vector<ResolvedAddress>{{ip::format_address(*address), address->family == ip::Family::V6}};
    }
    return network.resolve(host, kLookupPort);
}

}  // namespace pyrrox::diagnostic_sections
