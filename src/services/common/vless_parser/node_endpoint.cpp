#include "services/common/vless_parser/node_endpoint.h"

#include "vocabulary/text.h"
#include "foundation/url/url.h"
#include "vocabulary/uuid.h"

namespace pyrrox::vless {
namespace {

constexpr std::string_view kInvalidUrl = "invalid node URL: ";
constexpr ErrorCode kMissingHost("missing_host", Errc::invalid_data);
constexpr std::string_view kInvalidServerHost =
    "invalid node serverHost: expected a domain or IP without scheme, path, or port";

// The query values an endpoint reads, each the value of the first pair with
// one of its names, as written (decoded only when kept).
struct LinkParams {
    std::optional<std::string_view> security;
    std::optional<std::string_view> type;
    std::optional<std::string_view> allow_insecure;
    std::optional<std::string_view> sni;
    std::optional<std::string_view> host;
    std::optional<std::string_view> path;
    std::optional<std::string_view> user_agent;
};

// One pass over the query; a name is decoded only when it holds an escape or a
// '+', since otherwise its decoding is itself.
LinkParams read_link_params(std::string_view query) {
    LinkParams params;
    std::string decoded;
    url::for_each_form_sequence(query, [&](std::string_view name, std::string_view value) {
        if (name.find_first_of("%+") != std::string_view::npos) {
            decoded = url::form_decode(name);
            name = decoded;
        }
        std::optional<std::string_view>* slot = nullptr;
        if (name == "security") slot = &params.security;
        else if (name == "type") slot = &params.type;
        else if (name == "allowInsecure") slot = &params.allow_insecure;
        else if (name == "sni") slot = &params.sni;
        else if (name == "host") slot = &params.host;
        else if (name == "path") slot = &params.path;
        else if (name == "user-agent" || name == "userAgent" || name == "ua") slot = &params.user_agent;
        if (slot != nullptr && !*slot) *slot = value;
    });
    return params;
}

std::optional<std::string> decoded_non_empty(const std::optional<std::string_view>& raw) {
    if (!raw) return std::nullopt;
    std::string value = url::form_decode(*raw);
    if (value.empty()) return std::nullopt;
    return value;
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

    const LinkParams params = read_link_params(u.query ? std::string_view(*u.query) : std::string_view{});
    NodeEndpoint e;
    e.host = std::move(*u.host);
    e.uuid = std::move(u.username);
    e.port = *u.port;
    if (params.security) {
        e.security_explicit = true;
        e.security = text::ascii_lower(text::trim(url::form_decode(*params.security)));
    }
    if (e.security.empty()) e.security = "none";
    if (params.type) {
        e.transport_explicit = true;
        e.transport = url::form_decode(*params.type);
    } else {
        e.transport = "tcp";
    }
    if (params.allow_insecure) {
        const std::string insecure = url::form_decode(*params.allow_insecure);
        e.allow_insecure = insecure == "true" || insecure == "True" || insecure == "1";
    }
    e.server_name = decoded_non_empty(params.sni);
    e.host_header = decoded_non_empty(params.host);
    e.path = decoded_non_empty(params.path);
    e.user_agent = decoded_non_empty(params.user_agent);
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
    // Checked and normalised where it stands, returned without another copy.
    NodeEndpoint& e = *endpoint;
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
    return endpoint;
}

}  // namespace pyrrox::vless
