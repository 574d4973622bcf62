#include "services/account/api_request/service_http_clients.h"

#include "foundation/service_endpoint.h"
#include "services/account/api_request/request_construction.h"

namespace pyrrox::api_request {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

http::ClientOptions service_options(milliseconds total, milliseconds read) {
    http::ClientOptions options;
    options.proxy.reset();
    options.connect_timeout = milliseconds(5000);
    options.read_timeout = read;
    options.total_timeout = total;
    options.idle_timeout = seconds(90);
    options.follow_redirects = false;
    options.extra_root_pem = service_endpoint().extra_root_pem;
    return options;
}

}  // namespace

Result<RequestHeaders> DefaultRequestHeaderCache::headers_for(const Key& key) {
    auto entry = entry_.lock();
    if (!entry) return fail("failed to lock default request header cache");
    if (!**entry || (**entry)->key != key) {
        **entry = Entry{key, build_default_request_headers(key.language, key.platform, key.version)};
        builds_.fetch_add(1);
    }
    return (**entry)->headers;
}

http::ClientOptions api_client_options() { return service_options(milliseconds(12000), milliseconds(10000)); }

http::ClientOptions session_client_options() { return service_options(milliseconds(10000), milliseconds(10000)); }

http::ClientOptions document_client_options() {
    http::ClientOptions options = service_options(milliseconds(15000), milliseconds(15000));
    options.http_version = http::HttpVersion::Http1_1;
    return options;
}

Result<std::unique_ptr<ServiceHttpClients>> build_service_http_clients() {
    auto clients = std::make_unique<ServiceHttpClients>();
    auto api = http::Client::create(api_client_options());
    if (!api) return api.failure();
    clients->api = std::move(api).value();
    auto session = http::Client::create(session_client_options());
    if (!session) return session.failure();
    clients->session = std::move(session).value();
    auto document = http::Client::create(document_client_options());
    if (!document) return document.failure();
    clients->document = std::move(document).value();
    return clients;
}

Result<ServiceHttpClients*> ServiceHttpClientsSlot::get(const Builder& build) {
    std::call_once(once_, [&] {
        auto built = build();
        if (built) {
            clients_ = std::move(built).value();
        } else {
            failure_ = built.error();
        }
    });
    if (!clients_) return fail(failure_);
    return clients_.get();
}

Result<ServiceHttpClients*> service_http_clients() {
    static ServiceHttpClientsSlot slot;
    return slot.get(build_service_http_clients);
}

Result<RequestHeaders> default_request_headers(const settings::SettingsSnapshot& settings,
                                               const runtime_state::DeviceInfo& device) {
    auto clients = service_http_clients();
    if (!clients) return clients.failure();
    return (*clients)->header_cache.headers_for(
        {settings.revision, settings.settings.language, device.platform, device.version});
}

}  // namespace pyrrox::api_request
