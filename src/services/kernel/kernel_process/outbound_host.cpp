/*
 * Describes how a configuration's selected outbound reaches its server, using lookups that give
 * null instead of failing. The classifier finds the outbound by tag, reads the server address from
 * the current or the earlier place, and compares it with the launch's connect state. It then looks
 * through the transport settings for host, user agent and server name, and reports only whether
 * each is present. A missing or oddly typed part leaves the matching field at its default.
 */
#include "services/kernel/kernel_process/outbound_host.h"

#include "foundation/ip_address.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_process {

namespace {

// The pointer leads into `object` itself, so it is valid only while that value lives unchanged.
// Null covers both a missing key and a value that is not an object, which lets callers skip the
// kind check.
const json::Value* member(const json::Value& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

const json::Value* selected_outbound(const json::Value& config) {
    const json::Value* outbounds = member(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) return nullptr;
    for (const auto& outbound : *outbounds) {
        const json::Value* tag = member(outbound, "tag");
        // The first outbound with this tag wins; later ones are not looked at.
        if (tag != nullptr && tag->is_string() && tag->get_ref<const std::string&>() == "selected-proxy") return &outbound;
    }
    return nullptr;
}

// A missing value, a value of another kind and a string of blanks all count as not visible.
bool is_visible_text(const json::Value* value) {
    return value != nullptr && value->is_string() && !text::trim(value->get_ref<const std::string&>()).empty();
}

const json::Value* string_at(const json::Value& root, std::string_view pointer) {
    const json::Value* value = value_at_pointer(root, pointer);
    return value != nullptr && value->is_string() ? value : nullptr;
}

}  // namespace

const json::Value* value_at_pointer(const json::Value& root, std::string_view pointer) {
    // An empty pointer skips the loop and gives the root itself.
    const json::Value* at = &root;
    while (!pointer.empty()) {
        if (pointer.front() != '/') return nullptr;
        pointer.remove_prefix(1);
        std::size_t end = pointer.find('/');
        std::string_view raw = pointer.substr(0, end);
        // The rest keeps its leading slash for the check at the top of the loop: "/a/0" yields the
        // token "a" and leaves "/0".
        pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Decoding in a single pass matters: "~01" becomes "~1", where replacing "~0" first
            // and "~1" afterwards would give "/". A "~" before any other character is kept as it
            // is.
            if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                token += raw[i + 1] == '0' ? '~' : '/';
                ++i;
            } else {
                token += raw[i];
            }
        }
        if (at->is_object()) {
            at = member(*at, token);
            if (at == nullptr) return nullptr;
        } else if (at->is_array()) {
            // An array index has one spelling: "0" and "10" pass, "01" and an empty token do not.
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            auto index = text::parse_decimal_u64(token);
            // A leading plus is refused explicitly, and an index equal to the size is already past
            // the end.
            if (!index || token[0] == '+' || *index >= at->size()) return nullptr;
            at = &(*at)[static_cast<std::size_t>(*index)];
        } else {
            return nullptr;
        }
    }
    return at;
}

json::Value OutboundHostClassification::to_value() const {
    // An unset text becomes JSON null, so all nine keys are present in every object.
    auto optional = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
    json::Value value = json::Value::object();
    value["hostHeaderPresent"] = host_header_present;
    value["nodeConnectDomain"] = optional(node_connect_domain);
    value["pinnedEndpointIp"] = optional(pinned_endpoint_ip);
    value["selectedProxyAddressIp"] = optional(selected_proxy_address_ip);
    value["selectedProxyAddressKind"] = selected_proxy_address_kind;
    value["selectedProxySendThrough"] = selected_proxy_send_through;
    value["selectedProxyUsesPinnedEndpoint"] = selected_proxy_uses_pinned_endpoint;
    value["serverNamePresent"] = server_name_present;
    value["userAgentPresent"] = user_agent_present;
    return value;
}

OutboundHostClassification classify_outbound_host(const json::Value& config,
                                                  const runtime_state::NodeConnectState& context) {
    OutboundHostClassification result;
    // Copied before the outbound is looked up, so the launch's domain and pinned address are
    // reported even when the kind stays "missing".
    result.node_connect_domain = context.domain;
    result.pinned_endpoint_ip = context.pinned_endpoint_ip;
    const json::Value* outbound = selected_outbound(config);
    if (outbound == nullptr) return result;

    // The earlier configuration format kept the server under settings.vnext.
    const json::Value* server_value = member(*outbound, "server");
    // Only an absent `server` key leads to the earlier place. A `server` of another kind than
    // string stays in use and leaves the kind "missing".
    if (server_value == nullptr) server_value = value_at_pointer(*outbound, "/settings/vnext/0/address");
    std::optional<std::string> server;
    if (server_value != nullptr && server_value->is_string()) server = server_value->get<std::string>();
    std::optional<ip::Address> literal;
    if (server && ip::is_literal_address(*server)) literal = ip::parse_address(ip::without_brackets(*server));

    if (server && context.pinned_endpoint_ip && *server == *context.pinned_endpoint_ip) {
        result.selected_proxy_address_kind = "resolved-ip";
    } else if (literal) {
        result.selected_proxy_address_kind = "literal-ip";
    } else if (server) {
        result.selected_proxy_address_kind = "domain";
    }
    // Filled for a pinned server as well, as long as its text is a literal address.
    if (literal) result.selected_proxy_address_ip = ip::format_address(*literal);
    result.selected_proxy_uses_pinned_endpoint = result.selected_proxy_address_kind == "resolved-ip";

    json::Value transport;
    // With neither key the transport stays null, and the lookups below then find nothing.
    if (const json::Value* t = member(*outbound, "transport")) transport = *t;
    else if (const json::Value* s = member(*outbound, "streamSettings")) transport = *s;

    for (std::string_view pointer : {"/wsSettings/host", "/wsSettings/headers/Host", "/headers/Host"}) {
        // A blank or non-string host does not end the search; the next place is still tried.
        if (is_visible_text(value_at_pointer(transport, pointer))) {
            result.host_header_present = true;
            break;
        }
    }
    // A blank User-Agent at the first place is not replaced by the second.
    const json::Value* user_agent = string_at(transport, "/wsSettings/headers/User-Agent");
    if (user_agent == nullptr) user_agent = string_at(transport, "/headers/User-Agent");
    result.user_agent_present = is_visible_text(user_agent);
    const json::Value* server_name = string_at(transport, "/tlsSettings/serverName");
    // The second place is on the outbound, not in its transport. As with the user agent, a blank
    // string at the first place still counts as found.
    if (server_name == nullptr) server_name = string_at(*outbound, "/tls/server_name");
    result.server_name_present = is_visible_text(server_name);

    // Presence of the key decides, not its content: a null `inet4_bind_address` is copied and
    // `sendThrough` is then ignored.
    if (const json::Value* bind = member(*outbound, "inet4_bind_address")) result.selected_proxy_send_through = *bind;
    else if (const json::Value* through = member(*outbound, "sendThrough")) result.selected_proxy_send_through = *through;
    return result;
}

}  // namespace pyrrox::kernel_process
