/*
 * Turns a node and its parsed endpoint into the kernel's outbounds, and the two DNS lists into
 * server entries. The answer of node_supports_udp goes into both the proxy outbound and the fixed
 * ones, so a caller must pass the same value to each. Tags tie the parts together: HTTPS DNS
 * servers are reached through selected-proxy, while that outbound resolves the node's own name
 * with dns-local, so finding the node does not depend on the proxy being up.
 */
#include "services/program_routing/kernel_config/outbounds.h"

#include <array>

#include "foundation/ip_address.h"
#include "foundation/unicode_case.h"
#include "foundation/url/url.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_config {

namespace {

bool blank(const std::optional<std::string>& value) { return !value || text::trim(*value).empty(); }

// Compares the whole entry once the separators are gone: "UDP 443" becomes "udp443" and matches,
// while "tcp,udp" keeps its comma and does not.
bool is_udp_word(const std::string& entry) {
    std::string kept;
    for (char c : entry) {
        if (c != ' ' && c != '-' && c != '.' && c != '_') kept += c;
    }
    std::string word = to_lower_full(kept);
    static constexpr std::array<std::string_view, 8> kWords{"h3",     "udp",    "xudp",    "quic",
                                                            "http3",  "udp443", "quicudp", "udprelay"};
    for (std::string_view w : kWords) {
        if (word == w) return true;
    }
    return false;
}

// An entry that is neither HTTPS nor an IP address, such as a bare host name, still gets its
// numbered tag but becomes a local server, which asks the system's resolver.
json::Value dns_server(std::string_view entry, std::size_t position) {
    std::string tag = "dns-" + std::to_string(position);
    if (text::starts_with(entry, "https://")) {
        std::string host, path;
        auto parsed = url::parse(entry);
        if (parsed && parsed->host && !parsed->host->empty()) {
            host = *parsed->host;
            path = parsed->path.empty() ? "/" : parsed->path;
        } else {
            // Reached when parsing gives no host: past the eight characters of the scheme,
            // "[host/q" yields host "host" and path "/q". Without a slash, substr takes the whole
            // remainder and the path becomes /dns-query.
            std::string_view rest = entry.substr(8);
            std::size_t slash = rest.find('/');
            std::string_view bare = rest.substr(0, slash);
            while (!bare.empty() && (bare.front() == '[' || bare.front() == ']')) bare.remove_prefix(1);
            while (!bare.empty() && (bare.back() == '[' || bare.back() == ']')) bare.remove_suffix(1);
            host = bare;
            path = slash == std::string_view::npos ? "/dns-query" : "/" + std::string(rest.substr(slash + 1));
        }
        json::Value tls = {{"enabled", true}, {"server_name", host}};
        return {{"detour", "selected-proxy"}, {"path", path}, {"server", host},
                {"tag", tag},                 {"tls", tls},   {"type", "https"}};
    }
    if (ip::parse_ipv4(entry) || ip::is_ipv6(entry)) {
        return {{"server", std::string(entry)}, {"server_port", 53}, {"tag", tag}, {"type", "udp"}};
    }
    return {{"tag", tag}, {"type", "local"}};
}

}  // namespace

bool node_supports_udp(const ProxyNode& node, std::string_view transport) {
    // An unset flag equals neither true nor false, and a stated no wins: QUIC true with UDP false
    // gives false. Only when both are unset do the allow list and then the transport decide.
    if (node.quic_supported == false || node.udp_supported == false) return false;
    if (node.quic_supported == true || node.udp_supported == true) return true;
    for (const auto& entry : node.allows) {
        if (is_udp_word(entry)) return true;
    }
    return text::equals_ascii_ci(transport, "quic");
}

std::string_view kernel_domain_strategy(IpStrategy strategy) {
    switch (strategy) {
        case IpStrategy::Ipv4: return "ipv4_only";
        case IpStrategy::Auto: return "prefer_ipv4";
        case IpStrategy::Ipv6: return "ipv6_only";
    }
    return "ipv4_only";
}

std::string node_server_address(const ProxyNode& node, const NodeEndpoint& endpoint) {
    if (node.server_host) {
        std::string_view trimmed = text::trim(*node.server_host);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    return endpoint.host;
}

json::Value build_selected_proxy_outbound(const ProxyNode& node, const NodeEndpoint& endpoint, bool udp,
                                          std::string_view strategy) {
    json::Value out = {
        {"domain_resolver", {{"server", "dns-local"}, {"strategy", strategy}}},
        {"domain_strategy", strategy},
        {"server", node_server_address(node, endpoint)},
        {"server_port", endpoint.port},
        {"tag", "selected-proxy"},
        {"type", "vless"},
        {"uuid", endpoint.uuid},
    };
    // Without this key the kernel would use the outbound for both TCP and UDP.
    if (!udp) out["network"] = "tcp";
    if (text::equals_ascii_ci(endpoint.security, "tls")) {
        // The node's own setting wins whenever it is present, even a false over the endpoint's
        // true.
        json::Value tls = {{"enabled", true}, {"insecure", node.allow_insecure.value_or(endpoint.allow_insecure)}};
        if (!blank(endpoint.server_name)) tls["server_name"] = *endpoint.server_name;
        out["tls"] = std::move(tls);
    }
    if (text::equals_ascii_ci(endpoint.transport, "ws")) {
        json::Value headers = json::Value::object();
        if (!blank(endpoint.host_header)) headers["Host"] = *endpoint.host_header;
        // Presence alone decides here, in the order endpoint, node, built-in default.
        headers["User-Agent"] = endpoint.user_agent ? *endpoint.user_agent
                                : node.user_agent   ? *node.user_agent
                                                    : std::string(kDefaultUserAgent);
        out["transport"] = {{"headers", headers}, {"path", endpoint.path.value_or("/")}, {"type", "ws"}};
    }
    return out;
}

std::string node_configuration_content(const ProxyNode& node) {
    auto endpoint = vless::parse_node_endpoint(node);
    if (!endpoint) return "unreadable node: " + endpoint.error();
    const bool udp = node_supports_udp(node, endpoint->transport);
    const json::Value content = {
        {"outbound", build_selected_proxy_outbound(node, *endpoint, udp, kernel_domain_strategy(node.ip_strategy))},
        {"udp", udp},
    };
    return content.dump();
}

KernelDnsServers build_kernel_dns_servers(const std::vector<std::string>& first,
                                          const std::vector<std::string>& second) {
    json::Value servers = json::Value::array();
    std::size_t position = 0;
    for (const auto* list : {&first, &second}) {
        for (const auto& entry : *list) {
            // Blank entries use up a number too, so a tag gives the place in both lists taken
            // together: after a first list of two entries, one of them blank, the second list
            // starts at dns-3.
            ++position;
            std::string_view trimmed = text::trim(entry);
            if (!trimmed.empty()) servers.push_back(dns_server(trimmed, position));
        }
    }
    // Appended unconditionally: the proxy outbound names it as its resolver, and it keeps front()
    // valid when both lists are empty, in which case first_tag is dns-local.
    servers.push_back({{"tag", "dns-local"}, {"type", "local"}});
    std::string first_tag = servers.front()["tag"].get<std::string>();
    return {std::move(servers), std::move(first_tag)};
}

json::Value build_kernel_outbounds(json::Value selected_proxy, bool udp, bool tun) {
    json::Value out = json::Value::array();
    out.push_back(std::move(selected_proxy));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFixed{{
        {"direct", "direct"},
        {"direct-dns", "direct"},
        {"direct-lan", "direct"},
        {"blocked", "block"},
        {"blocked-lan-noise", "block"},
        {"api", "direct"},
        {"blocked-quic", "block"},
    }};
    for (auto [tag, type] : kFixed) {
        // When UDP is carried in TUN mode this outbound does not exist, so no route rule may name
        // it then; with UDP but no TUN it stays.
        if (tag == "blocked-quic" && udp && tun) continue;
        out.push_back({{"tag", tag}, {"type", type}});
    }
    return out;
}

}  // namespace pyrrox::kernel_config
