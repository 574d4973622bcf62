// The process-wide HTTPS clients to the account service and its documents,
// with the default request header cache and the slot of the local proxy
// route's client. Created once, by the first caller (the others wait and share
// its outcome, the failure text included, for the process's life).
//
// No client takes a proxy from anywhere (the proxy route's client is given
// its proxy by its caller), and none follows a redirect: a followed redirect
// would carry the session's headers to whatever host the reply names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/guarded_value.h"
#include "runtime_state/runtime_view.h"
#include "services/account/api_request/native_api_request.h"
#include "services/common/http_client_pool/http_client.h"
#include "services/common/settings/settings_records.h"
#include "vocabulary/result.h"

namespace pyrrox::api_request {

// The default headers of one key (settings revision, language, platform and
// version, compared as they are), built again only when the key changes.
class DefaultRequestHeaderCache {
public:
    struct Key {
        std::uint64_t revision = 0;
        std::string language;
        std::string platform;
        std::string version;
        bool operator==(const Key&) const = default;
    };

    // A copy of the cached headers, built first when the key differs;
    // "failed to lock default request header cache" once a holder failed.
    Result<RequestHeaders> headers_for(const Key& key);
    // How often the headers were built (for diagnostics and tests).
    std::uint64_t builds() const { return builds_.load(); }

private:
    struct Entry {
        Key key;
        RequestHeaders headers;
    };
    GuardedValue<std::optional<Entry>> entry_;
    std::atomic<std::uint64_t> builds_{0};
};

// The client of the local proxy route, built for one proxy URL and replaced
// only when another is asked for.
struct ProxyClientEntry {
    std::string proxy_url;
    std::shared_ptr<http::Client> client;
};
using ProxyClientPool = GuardedValue<std::optional<ProxyClientEntry>>;

struct ServiceHttpClients {
    std::shared_ptr<http::Client> api;       // direct route of the page's API requests
    std::shared_ptr<http::Client> session;   // the session commands' requests
    std::shared_ptr<http::Client> document;  // document downloads
    ProxyClientPool proxy_clients;           // empty at creation
    DefaultRequestHeaderCache header_cache;  // empty at creation
};

// 12 s in all, 10 s of silence, 5 s to connect, idle connections closed after 90 s.
http::ClientOptions api_client_options();
// The same with 10 s in all.
http::ClientOptions session_client_options();
// 15 s in all, 15 s of silence, 5 s to connect, 90 s idle, HTTP/1.1 only.
http::ClientOptions document_client_options();

// Builds the clients in the order API, session, document; the first failure
// ends it with the client's own text.
Result<std::unique_ptr<ServiceHttpClients>> build_service_http_clients();

// One creation shared by every caller: the first runs the builder, callers
// arriving meanwhile wait for it, and all get its outcome, never rebuilt.
class ServiceHttpClientsSlot {
public:
    using Builder = std::function<Result<std::unique_ptr<ServiceHttpClients>>()>;
    Result<ServiceHttpClients*> get(const Builder& build);

private:
    std::once_flag once_;
    std::unique_ptr<ServiceHttpClients> clients_;
    std::string failure_;
};

// The process's clients (built with the service endpoint's extra root), or
// the text of their failed creation.
Result<ServiceHttpClients*> service_http_clients();

// The three default request headers for these settings and this device, from
// the process's cache; the clients' creation failure, or the cache's.
Result<RequestHeaders> default_request_headers(const settings::SettingsSnapshot& settings,
                                               const runtime_state::DeviceInfo& device);

}  // namespace pyrrox::api_request
