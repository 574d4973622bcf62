/*
 * Assembles the sing-box configuration for one connection as a JSON value, writes it out, reads
 * its secret back and masks it for reports. build_kernel_config settles the server address, the
 * domain strategy and the UDP answer once and hands them on, so that outbounds, route rules and
 * program rule sets agree. These parts refer to one another by tag text alone, so a renamed tag
 * must change everywhere. No state is kept between calls: the launch secret enters through the
 * inputs and later comes back from the saved file.
 */
#include "services/program_routing/kernel_config/kernel_config.h"

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "foundation/ip_address.h"
#include "foundation/json/text_reader.h"
#include "foundation/json/writer.h"
#include "foundation/url/url.h"
#include "platform/random.h"
#include "services/program_routing/kernel_config/outbounds.h"
#include "services/program_routing/kernel_config/route_rules.h"
#include "services/program_routing/rules/api_identity.h"
#include "services/program_routing/rules/compiler.h"
#include "services/common/vless_parser/node_endpoint.h"
#include "vocabulary/uuid.h"

namespace pyrrox::kernel_config {

namespace {

constexpr std::size_t kSecretDigits = 64;
constexpr std::uint64_t kSavedConfigLimit = 16 * 1024 * 1024;
constexpr std::string_view kRedacted = "<redacted>";

json::Value local_inbound(std::string_view type, std::string_view tag, int port) {
    return {{"listen", "127.0.0.1"}, {"listen_port", port}, {"tag", tag}, {"type", type}};
}

// The node's server as an exclusion of its own, when it is an address. A node's
// IPv6 address keeps its brackets (share links and serverHost both require
// them), so they are stripped before the test.
std::optional<std::string> server_exclusion(const std::string& server) {
    // A host name yields nothing, since the tunnel's routes can exclude only addresses. The prefix
    // /32 or /128 covers exactly the one server.
    if (auto v4 = ip::parse_ipv4(server)) return ip::format_ipv4(*v4) + "/32";
    std::string_view bare = ip::without_brackets(server);
    if (!ip::is_ipv6(bare)) return std::nullopt;
    auto canonical = url::parse_host("[" + std::string(bare) + "]", false);
    if (!canonical) return std::nullopt;
    return std::string(ip::without_brackets(*canonical)) + "/128";
}

json::Value tun_inbound(const KernelConfigInputs& inputs, const std::string& server) {
    std::vector<std::string> exclusions = private_address_list(inputs.local_network_exclusions);
    if (auto own = server_exclusion(server)) {
        exclusions.push_back(*own);
        // std::unique removes only neighbouring duplicates, so the sort must come first. Entries
        // are compared as text: a server inside a wider listed range still gets an entry of its
        // own.
        std::sort(exclusions.begin(), exclusions.end());
        exclusions.erase(std::unique(exclusions.begin(), exclusions.end()), exclusions.end());
    }
    return {
        {"address", {"172.19.0.1/30", "fdfe:dcba:9876::1/126"}},
        {"auto_route", true},
        {"dns_address", {"172.19.0.2", "fdfe:dcba:9876::2"}},
        {"dns_mode", "hijack"},
        {"interface_name", "Pyrrox TUN"},
        {"mtu", 9000},
        {"route_exclude_address", exclusions},
        {"stack", "system"},
        {"strict_route", true},
        {"tag", "tun-in"},
        {"type", "tun"},
    };
}

json::Value inline_program_rule_set(std::string_view tag, const program_routing::Predicate& predicate) {
    return {{"rules", {program_routing::convert_predicate_to_kernel_rule(predicate)}},
            {"tag", tag},
            {"type", "inline"}};
}

std::string instance_outbound_tag(const std::string& token) {
    return program_routing::program_instance_marker(token).value_or("");
}

bool is_secret(std::string_view text) {
    return text.size() == kSecretDigits && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// The tags equal those of the inline sets, so route rules read the same whichever source
// build_kernel_config picks. With token T the blocked set comes from /T/B.json and the proxy set
// from /T/P.json.
json::Value build_remote_program_rule_set(const ProgramRuleSourceEndpoint& endpoint, bool blocked) {
    return {
        {"format", "source"},
        {"http_client", {{"headers", {{"Authorization", {endpoint.credential}}}}, {"version", 1}}},
        {"tag", blocked ? "program-blocked" : "program-proxy"},
        {"type", "remote"},
        {"update_interval", "1s"},
        {"url", "http://127.0.0.1:" + std::to_string(endpoint.port) + "/" + endpoint.token + "/" +
                    (blocked ? "B.json" : "P.json")},
    };
}

Result<KernelConfig> build_kernel_config(const runtime_state::ProxyNode& node, bool tun, bool global,
                                         const KernelConfigInputs& inputs) {
    // With an empty secret the kernel would serve its control API without authentication, so the
    // build stops before doing anything else.
    if (inputs.control_api_secret.empty()) return fail("kernel control API secret missing");
    auto endpoint = vless::parse_node_endpoint(node);
    if (!endpoint) return endpoint.failure();

    // build_selected_proxy_outbound calls the same function, so the address excluded from the
    // tunnel is the one the proxy outbound dials.
    const std::string server = node_server_address(node, *endpoint);
    const std::string strategy(kernel_domain_strategy(inputs.ip_strategy));
    const bool udp = node_supports_udp(node, endpoint->transport);

    json::Value outbounds =
        build_kernel_outbounds(build_selected_proxy_outbound(node, *endpoint, udp, strategy), udp, tun);
    KernelDnsServers dns = build_kernel_dns_servers(inputs.dns_servers, inputs.fallback_dns_servers);

    auto routes = assemble_route_rules(tun, global, udp, inputs);
    if (!routes) return routes.failure();

    json::Value inbounds = {local_inbound("socks", "socks-in", 22108), local_inbound("http", "http-in", 22109)};
    // Index 1 is the HTTP inbound of the list just built; reordering that list would put the key
    // on the SOCKS inbound, which has no such option.
    inbounds[1]["set_system_proxy"] = false;
    if (tun) inbounds.push_back(tun_inbound(inputs, server));

    json::Value rule_sets = json::Value::array();
    // Only the sets the rules mention are declared; a rule naming an undeclared set would make the
    // kernel reject the configuration. A tag "geo" gives the path sing-box-rule-set/geo.srs,
    // relative to the kernel's working directory.
    for (const auto& tag : routes->referenced_rule_sets) {
        rule_sets.push_back(
            {{"format", "binary"}, {"path", "sing-box-rule-set/" + tag + ".srs"}, {"tag", tag}, {"type", "local"}});
    }
    if (tun) {
        // With a rule source the kernel keeps fetching the program rules, so they can change while
        // it runs; otherwise they are compiled into the document and stay fixed until another one
        // is loaded.
        if (inputs.program_rule_source) {
            rule_sets.push_back(build_remote_program_rule_set(*inputs.program_rule_source, true));
            rule_sets.push_back(build_remote_program_rule_set(*inputs.program_rule_source, false));
        } else {
            auto content = program_routing::compile_program_predicate(*routes->program_routing, udp);
            rule_sets.push_back(inline_program_rule_set("program-blocked", content.blocked));
            rule_sets.push_back(inline_program_rule_set("program-proxy", content.proxy));
        }
    }

    // In TUN mode outgoing connections have to bind to the physical interface, or auto_route could
    // send them back into the tunnel. Whatever no rule claims goes to selected-proxy.
    json::Value route = {
        {"auto_detect_interface", tun},
        {"default_domain_resolver", {{"server", "dns-local"}, {"strategy", strategy}}},
        {"final", "selected-proxy"},
        {"rule_set", std::move(rule_sets)},
        {"rules", std::move(routes->rules)},
    };
    json::Value clash_api = {
        {"access_control_allow_private_network", false},
        {"external_controller", kControlApiAddress},
        {"secret", inputs.control_api_secret},
    };
    if (tun) {
        route["find_process"] = true;
        clash_api["default_mode"] = routes->program_routing_on ? "program_on" : "program_off";
        if (inputs.program_rule_source) {
            outbounds.push_back({{"tag", instance_outbound_tag(inputs.program_rule_source->token)}, {"type", "direct"}});
        }
    }

    json::Value document = {
        {"$schema", kSchemaUrl},
        {"dns", {{"final", dns.first_tag}, {"servers", std::move(dns.servers)}, {"strategy", strategy}}},
        {"experimental", {{"clash_api", std::move(clash_api)}}},
        {"inbounds", std::move(inbounds)},
        {"log", {{"level", "warn"}, {"timestamp", true}}},
        {"outbounds", std::move(outbounds)},
        {"route", std::move(route)},
    };
    return KernelConfig{std::move(document), std::move(routes->drops)};
}

Result<std::string> generate_control_api_secret() { return platform::random_hex(kSecretDigits / 2); }

std::string kernel_config_text(const json::Value& document) { return json::to_file_layout(document); }

Result<platform::Path> save_kernel_config(const json::Value& document) {
    auto path = app_paths::kernel_config_file();
    if (!path) return path.failure();
    if (auto written = write_file_atomically(*path, kernel_config_text(document)); !written) return written.failure();
    return path;
}

Result<std::string> read_control_api_authorization(const platform::Path& config_path) {
    auto metadata = platform::file_metadata(config_path);
    if (!metadata) return metadata.failure();
    if (metadata->size > kSavedConfigLimit) return fail("kernel configuration too large: " + config_path.string());
    auto file = platform::open_for_reading(config_path);
    if (!file) return file.failure();
    // One byte past the limit is requested so that a file that grew after the size check still
    // shows: 16,777,216 bytes pass and 16,777,217 are refused, instead of a cut-off text reaching
    // the parser.
    auto text = platform::read_up_to(*file, kSavedConfigLimit + 1);
    if (!text) return text.failure();
    if (text->size() > kSavedConfigLimit) return fail("kernel configuration too large: " + config_path.string());
    auto document = json::parse(*text);
    if (!document) return fail("kernel configuration unreadable: " + document.failure().text());
    const json::Value* secret = nullptr;
    // Each level's type is tested before descending, so a missing or misshapen level leaves the
    // pointer null and ends in the same failure as a malformed secret. The pointer looks into
    // document, which must stay alive and unchanged until the return.
    if (document->is_object()) {
        auto experimental = document->find("experimental");
        if (experimental != document->end() && experimental->is_object()) {
            auto clash = experimental->find("clash_api");
            if (clash != experimental->end() && clash->is_object()) {
                auto found = clash->find("secret");
                if (found != clash->end()) secret = &*found;
            }
        }
    }
    if (!secret || !secret->is_string() || !is_secret(secret->get_ref<const std::string&>())) {
        return fail("kernel control API secret missing");
    }
    return "Bearer " + secret->get<std::string>();
}

Result<std::string> read_saved_control_api_authorization() {
    auto config = app_paths::kernel_config_file(false);
    if (!config) return config.failure();
    return read_control_api_authorization(*config);
}

json::Value mask_kernel_config_secrets(json::Value document) {
    if (!document.is_object()) return document;
    auto experimental = document.find("experimental");
    // contains comes before [] because [] inserts a missing key: a document without a secret must
    // not gain one in the report.
    if (experimental != document.end() && experimental->contains("clash_api") &&
        (*experimental)["clash_api"].contains("secret")) {
        (*experimental)["clash_api"]["secret"] = kRedacted;
    }
    auto route = document.find("route");
    if (route != document.end() && route->is_object() && route->contains("rule_set") &&
        (*route)["rule_set"].is_array()) {
        for (auto& set : (*route)["rule_set"]) {
            // Local and inline sets carry no http_client and pass through unchanged.
            if (set.is_object() && set.contains("http_client") && set["http_client"].contains("headers")) {
                auto& headers = set["http_client"]["headers"];
                if (headers.is_object() && headers.contains("Authorization")) headers["Authorization"] = {kRedacted};
            }
        }
    }
    return document;
}

}  // namespace pyrrox::kernel_config
