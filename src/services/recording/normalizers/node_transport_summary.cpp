/*
 * Parses a node's share link and reports its transport and security as flags and short values.
 * Optional texts such as the host header or path appear only as present or not. The status decides
 * how far the object is filled: a missing or unreadable link ends it early.
 */
#include "services/recording/normalizers/node_transport_summary.h"

#include "services/common/vless_parser/node_endpoint.h"
#include "vocabulary/text.h"

namespace pyrrox::diagnostic_normalizers {
namespace {

bool has_visible_text(const std::optional<std::string>& value) { return value && !text::trim(*value).empty(); }

// Only WebSocket makes use of a user agent here, so one set for another transport is reported as
// "configured-but-not-applicable".
std::string_view user_agent_source(bool websocket, bool explicit_agent) {
    if (websocket) return explicit_agent ? "node-or-url" : "runtime-default";
    return explicit_agent ? "configured-but-not-applicable" : "not-applicable";
}

}  // namespace

json::Value summarize_node_transport(const runtime_state::ProxyNode& node) {
    json::Value out = json::Value::object();
    out["serverHostOverride"] = has_visible_text(node.server_host);
    if (!has_visible_text(node.url)) {
        out["status"] = "missing-url";
        return out;
    }
    out["addressRedacted"] = true;
    out["uuidRedacted"] = true;
    auto link = vless::parse_vless_share_url(text::trim(*node.url));
    if (!link) {
        out["status"] = "invalid-url";
        out["error"] = link.error();
        return out;
    }
    // Lower case serves the comparisons only: a link with "WS" counts as WebSocket, while
    // `network` shows the transport as the parser gave it.
    const bool websocket = text::ascii_lower(link->transport) == "ws";
    const std::string security = text::ascii_lower(link->security);
    const bool explicit_agent = has_visible_text(link->user_agent) || has_visible_text(node.user_agent);
    out["status"] = "ok";
    out["scheme"] = "vless";
    out["port"] = link->port;
    out["network"] = link->transport;
    out["networkExplicit"] = link->transport_explicit;
    out["security"] = link->security;
    out["securityExplicit"] = link->security_explicit;
    out["tlsEnabled"] = security == "tls";
    out["realityEnabled"] = security == "reality";
    out["serverNamePresent"] = has_visible_text(link->server_name);
    out["hostHeaderPresent"] = has_visible_text(link->host_header);
    out["pathPresent"] = has_visible_text(link->path);
    out["userAgentExplicit"] = explicit_agent;
    // WebSocket counts as having an agent even when none is set, in line with the source
    // "runtime-default".
    out["userAgentPresent"] = websocket || explicit_agent;
    out["userAgentSource"] = std::string(user_agent_source(websocket, explicit_agent));
    // The node's own setting wins when present, so its false overrides a true in the link.
    out["allowInsecure"] = node.allow_insecure.value_or(link->allow_insecure);
    return out;
}

}  // namespace pyrrox::diagnostic_normalizers
