/*
 * Reduces each outbound to a tag, a protocol and two nested objects, one for the server and one
 * for the transport and TLS settings. The nested objects are null when the outbound's type does
 * not call for them. The server's address leaves only as a hash and a kind, and other sensitive
 * members only as presence flags.
 */
#include "services/diagnostics/config_summary/outbound_summary.h"

#include <string>

#include "foundation/ip_address.h"
#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/lookups/endpoint_hash.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

// The string `key` of the outbound's "domain_resolver" object ("/domain_resolver/<key>"), else null.
json::Value resolver_member(const json::Value& outbound, std::string_view key) {
    const json::Value* resolver = find_member(outbound, "domain_resolver");
    return resolver != nullptr ? string_or_null(*resolver, key) : json::Value();
}

// Presence and content are judged separately: a `server` holding the number 5 still sets
// `addressRedacted`, but its hash and kind are null because they need a string.
json::Value server_object(const json::Value& outbound) {
    const std::string* server = string_member(outbound, "server");
    const bool has_uuid = has_member(outbound, "uuid");
    json::Value selected = json::Value::object();
    selected["addressRedacted"] = has_member(outbound, "server");
    selected["port"] = unsigned_or_null(outbound, "server_port");
    // This layout has a single user id per outbound, so the count is 1 or 0.
    selected["usersCount"] = std::uint64_t{has_uuid ? 1u : 0u};
    selected["uuidRedacted"] = has_uuid;
    selected["addressHash"] = server != nullptr ? json::Value(diagnostic_lookups::hash_endpoint_address(*server))
                                                : json::Value();
    selected["addressKind"] = server != nullptr ? json::Value(address_kind(*server)) : json::Value();
    selected["domainResolver"] = resolver_member(outbound, "server");
    selected["domainStrategy"] = resolver_member(outbound, "strategy");
    return selected;
}

json::Value stream_object(const json::Value& outbound) {
    const json::Value& tls = member_ref(outbound, "tls");
    const json::Value& transport = member_ref(outbound, "transport");
    const std::string* transport_type = string_member(transport, "type");
    const bool has_transport_type = has_member(transport, "type");
    const json::Value* headers = find_member(transport, "headers");
    const bool tls_enabled = bool_or(tls, "enabled", false);

    json::Value stream = json::Value::object();
    // The transport's type wins over the outbound's own network: type "ws" with network "tcp"
    // gives `network` "ws" and `allowedNetwork` "tcp". The fallback depends on the type being
    // absent, not on it being unreadable.
    stream["network"] = has_transport_type ? string_or_null(transport, "type") : string_or_null(outbound, "network");
    stream["allowedNetwork"] = copy_or_null(outbound, "network");
    // Only an enabled TLS object sets this. The server name and insecure readings below do not
    // depend on it, so they can be filled in while `security` is null.
    stream["security"] = tls_enabled ? json::Value("tls") : json::Value();
    stream["tlsSettingsPresent"] = tls_enabled;
    stream["tlsServerNamePresent"] = has_text(tls, "server_name");
    stream["tlsInsecureSkipVerify"] = flag_or_null(tls, "insecure");
    stream["tlsDeprecatedAllowInsecurePresent"] = false;
    stream["tlsDeprecatedAllowInsecureValue"] = nullptr;
    stream["realitySettingsPresent"] = false;
    stream["wsSettingsPresent"] = transport_type != nullptr && *transport_type == "ws";
    stream["wsPathPresent"] = has_text(transport, "path");
    // The object test precedes the lookup, and only the presence of a string is reported, not its
    // text.
    stream["wsHostPresent"] = headers != nullptr && headers->is_object() && string_member(*headers, "Host") != nullptr;
    stream["grpcSettingsPresent"] = transport_type != nullptr && *transport_type == "grpc";
    // No transport type means plain TCP, so this and the ws and grpc flags exclude each other.
    stream["tcpSettingsPresent"] = !has_transport_type;
    return stream;
}

}  // namespace

// Nothing is resolved: text that does not parse as an address, even empty text, counts as a
// domain. The returned view refers to a literal and does not depend on the argument's lifetime.
std::string_view address_kind(std::string_view server) {
    return ip::parse_address(server) ? "literal-ip" : "domain";
}

json::Value summarize_outbound(const json::Value& outbound) {
    const std::string* type = string_member(outbound, "type");
    json::Value summary = json::Value::object();
    summary["tag"] = string_or_null(outbound, "tag");
    summary["protocol"] = string_or_null(outbound, "type");
    summary["sendThrough"] = string_or_null(outbound, "inet4_bind_address");
    summary["targetStrategy"] = nullptr;
    // The match is exact and case-sensitive. Other protocols get null here, yet still get
    // `streamSettings` as long as they have a type.
    summary["selectedServer"] = type != nullptr && *type == "vless" ? server_object(outbound) : json::Value();
    summary["streamSettings"] = has_member(outbound, "type") ? stream_object(outbound) : json::Value();
    return summary;
}

// Elements are not filtered, so list positions match those in the configuration.
json::Value summarize_outbounds(const json::Value& config) {
    json::Value list = json::Value::array();
    const json::Value* outbounds = find_member(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) return list;
    for (const json::Value& outbound : *outbounds) list.push_back(summarize_outbound(outbound));
    return list;
}

}  // namespace pyrrox::diagnostic_config_summary
