#include "services/vless_parser/node_endpoint.h"

#include "vocabulary/text.h"
#include "foundation/url/url.h"
#include "vocabulary/uuid.h"

namespace pyrrox::vless {
namespace {

constexpr std::string_view kInvalidUrl = "invalid node URL: ";
constexpr ErrorCode kMissingHost("missing_host", Errc::invalid_data);
constexpr std::string_view kInvalidServerHost =
    "invalid node serverHost: expected a domain or IP without scheme, path, or port";

using Pairs = std::vector<std::pair<std::string, std::string>>;

const std::string* first_param(const Pairs& pairs, std::initializer_list<std::string_view> names) {
    for (const auto& [name, value] : pairs) {
        for (auto wanted : names) {
            if (name == wanted) return &value;
        }
    }
    return nullptr;
}

std::optional<std::string> non_empty(const std::string* value) {
    if (value == nullptr || value->empty()) return std::nullopt;
    return *value;
}

Result<url::Url> parse_vless(std::string_view link) {
    auto parsed = url::parse(link);
    if (!parsed) return parsed;
    if (parsed->scheme != "vless") return fail("unsupported node scheme");
    return parsed;
}

// The override must be a bare host: what the URL Standard's host parser accepts
// for the special schemes (so no scheme, path, port or unbracketed IPv6).
bool is_bare_host(std::string_view host) { return url::parse_host(host, /*is_opaque=*/false).ok(); }

bool empty_host_rescuable(std::string_view link, std::size_t& at) {
    constexpr std::string_view kPrefix = "vless://";
    if (!text::starts_with(link, kPrefix)) return false;
    at = link.find('@', kPrefix.size());
    if (at == std::string_view::npos) return false;
    std::string_view rest = link.substr(at + 1);
    return rest.empty() || rest[0] == ':' || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

// The endpoint a parsed vless URL describes (its texts moved out of it).
Result<NodeEndpoint> endpoint_from(url::Url&& u) {
    if (!u.host || u.host->empty()) return fail(kMissingHost, "missing host");
    if (!u.port) return fail("missing port");
    if (u.username.empty()) return fail("missing uuid");

    Pairs params = url::parse_form_urlencoded(u.query.value_or(""));
    NodeEndpoint e;
    e.host = std::move(*u.host);
    e.uuid = std::move(u.username);
    e.port = *u.port;
    if (const std::string* security = first_param(params, {"security"})) {
        e.security_explicit = true;
        e.security = text::ascii_lower(text::trim(*security));
    }
    if (e.security.empty()) e.security = "none";
    if (const std::string* type = first_param(params, {"type"})) {
        e.transport_explicit = true;
        e.transport = *type;
    } else {
        e.transport = "tcp";
    }
    if (const std::string* insecure = first_param(params, {"allowInsecure"})) {
        e.allow_insecure = *insecure == "true" || *insecure == "True" || *insecure == "1";
    }
    e.server_name = non_empty(first_param(params, {"sni"}));
    e.host_header = non_empty(first_param(params, {"host"}));
    e.path = non_empty(first_param(params, {"path"}));
    e.user_agent = non_empty(first_param(params, {"user-agent", "userAgent", "ua"}));
    return e;
}

}  // namespace

Result<NodeEndpoint> parse_vless_share_url(std::string_view link) {
    auto parsed = parse_vless(link);
    if (!parsed) return parsed.failure();
    return endpoint_from(std::move(parsed).value());
}

Result<NodeEndpoint> parse_node_share_url(std::string_view link) {
    auto parsed = parse_vless(link);
    if (!parsed) return parsed.failure();
    if (!parsed->password.empty()) return fail("password credential is not supported");
    return endpoint_from(std::move(parsed).value());
}

Result<NodeEndpoint> parse_node_endpoint(const ProxyNode& node) {
    std::string_view link = node.url ? text::trim(*node.url) : std::string_view{};
    if (link.empty()) return fail(std::string(kInvalidUrl) + "missing URL");

    std::optional<std::string> override_host;
    if (node.server_host) {
        std::string_view trimmed = text::trim(*node.server_host);
        if (!trimmed.empty()) {
            if (!is_bare_host(trimmed)) return fail(std::string(kInvalidServerHost));
            override_host = std::string(trimmed);
        }
    }

    auto endpoint = parse_node_share_url(link);
    if (!endpoint) {
        std::size_t at = 0;
        bool host_missing = endpoint.code() == url::kEmptyHost || endpoint.code() == kMissingHost;
        if (!host_missing || !override_host || !empty_host_rescuable(link, at)) {
            return fail(std::string(kInvalidUrl) + endpoint.error());
        }
        std::string rebuilt = std::string(link.substr(0, at + 1)) + *override_host + std::string(link.substr(at + 1));
        endpoint = parse_node_share_url(rebuilt);
        if (!endpoint) return fail(std::string(kInvalidUrl) + endpoint.error());
    }
    NodeEndpoint e = std::move(endpoint).value();
    if (text::trim(e.host).empty()) {
        if (!override_host) return fail(std::string(kInvalidUrl) + "missing host");
        e.host = *override_host;
    }
    if (!uuid::parse_uuid(e.uuid)) return fail(std::string(kInvalidUrl) + "malformed UUID");
    if (e.port == 0) return fail(std::string(kInvalidUrl) + "port must be greater than zero");
    e.transport = text::ascii_lower(text::trim(e.transport));
    if (e.transport != "tcp" && e.transport != "ws") {
        return fail(std::string(kInvalidUrl) + "unsupported transport '" + e.transport + "'");
    }
    e.security = text::ascii_lower(text::trim(e.security));
    if (e.security != "tls" && e.security != "none") {
        return fail(std::string(kInvalidUrl) + "unsupported security '" + e.security + "'");
    }
    return e;
}

}  // namespace pyrrox::vless
