// pyrrox-kernel-config: prints the kernel configuration the client would save
// for a node, the mode flags and the builder's inputs. The bytes on standard
// output are exactly those of sing-box-config.json; what the route rules left
// out is listed on standard error.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/enumeration.h"
#include "services/program_routing/kernel_config/kernel_config.h"
#include "services/kernel/resource_folder/resource_folder.h"
#include "services/kernel/routing_rules/rules_store.h"
#include "vocabulary/text.h"

namespace {

using namespace pyrrox;

constexpr const char* kUsage =
    "usage: pyrrox-kernel-config --link <share link> [--server-host <host>] [--udp true|false]\n"
    "         [--quic true|false] [--allow-insecure true|false] [--ip-strategy ipv4|auto|ipv6]\n"
    "         [--tun] [--mode global|rule] [--routing-rules <file>] [--control-plane <domain>]...\n"
    "         [--exclude <range>]... [--dns <server>]... [--rule-source <port>,<token>,<credential>,<on|off>]\n"
    "         [--secret <hex>] [--binaries <folder>]\n";

struct Options {
    runtime_state::ProxyNode node;
    bool tun = false;
    bool global = false;
    std::optional<std::string> routing_rules;
    std::optional<std::string> binaries;
    kernel_config::KernelConfigInputs inputs;
};

Result<bool> parse_bool(const std::string& name, const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return fail(name + " takes true or false, not '" + value + "'");
}

Result<kernel_config::ProgramRuleSourceEndpoint> parse_rule_source(const std::string& value) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t comma = value.find(',', start);
        if (comma == std::string::npos) break;
        parts.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    parts.push_back(value.substr(start));
    auto port = parts.size() == 4 ? text::parse_decimal_u32(parts[0]) : std::nullopt;
    if (!port || *port == 0 || *port > 65535 || (parts[3] != "on" && parts[3] != "off")) {
        return fail("--rule-source takes <port>,<token>,<credential>,<on|off>");
    }
    return kernel_config::ProgramRuleSourceEndpoint{parts[1], parts[2], static_cast<std::uint16_t>(*port),
                                                    parts[3] == "on"};
}

Result<Options> parse_arguments(const std::vector<std::string>& args) {
    Options o;
    o.node.id = "command-line";
    o.node.name = "command-line";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& name = args[i];
        if (name == "--tun") {
            o.tun = true;
            continue;
        }
        if (i + 1 >= args.size()) return fail(name == "--help" ? "" : "missing value or unknown option: " + name);
        const std::string& value = args[++i];
        if (name == "--link") {
            o.node.url = value;
        } else if (name == "--server-host") {
            o.node.server_host = value;
        } else if (name == "--udp" || name == "--quic" || name == "--allow-insecure") {
            auto flag = parse_bool(name, value);
            if (!flag) return flag.failure();
            (name == "--udp" ? o.node.udp_supported : name == "--quic" ? o.node.quic_supported : o.node.allow_insecure) =
                *flag;
        } else if (name == "--ip-strategy") {
            auto strategy = json::identify_variant<runtime_state::IpStrategy>(value);
            if (!strategy) return fail("--ip-strategy takes ipv4, auto or ipv6");
            o.inputs.ip_strategy = *strategy;
        } else if (name == "--mode") {
            if (value != "global" && value != "rule") return fail("--mode takes global or rule");
            o.global = value == "global";
        } else if (name == "--routing-rules") {
            o.routing_rules = value;
        } else if (name == "--control-plane") {
            o.inputs.control_plane_direct_domains.push_back(value);
        } else if (name == "--exclude") {
            o.inputs.local_network_exclusions.push_back(value);
        } else if (name == "--dns") {
            o.inputs.dns_servers.push_back(value);
        } else if (name == "--rule-source") {
            auto source = parse_rule_source(value);
            if (!source) return source.failure();
            o.inputs.program_rule_source = *source;
        } else if (name == "--secret") {
            o.inputs.control_api_secret = value;
        } else if (name == "--binaries") {
            o.binaries = value;
        } else {
            return fail("unknown option: " + name);
        }
    }
    if (!o.node.url) return fail("--link is required");
    return o;
}

int run(const std::vector<std::string>& args) {
    auto options = parse_arguments(args);
    if (!options) {
        std::cerr << (options.error().empty() ? "" : "pyrrox-kernel-config: " + options.error() + "\n") << kUsage;
        return 1;
    }
    Options& o = *options;
    std::vector<routing_rules::RuleDrop> drops;
    if (o.routing_rules) {
        auto rules = routing_rules::parse_kernel_routing_rules(*o.routing_rules);
        if (!rules) {
            std::cerr << rules.error() << "\n";
            return 1;
        }
        o.inputs.routing_rules = std::move(rules->bundle);
        drops = std::move(rules->drops);
    }
    auto binaries = resource_folder::resolve_resource_binaries_dir(
        o.binaries ? std::optional<platform::Path>(*o.binaries) : std::nullopt);
    if (!binaries) {
        std::cerr << binaries.error() << "\n";
        return 1;
    }
    o.inputs.shipped_rule_sets = resource_folder::list_shipped_rule_sets(*binaries);
    if (o.inputs.control_api_secret.empty()) {
        auto secret = kernel_config::generate_control_api_secret();
        if (!secret) {
            std::cerr << secret.error() << "\n";
            return 1;
        }
        o.inputs.control_api_secret = *secret;
    }
    auto built = kernel_config::build_kernel_config(o.node, o.tun, o.global, o.inputs);
    if (!built) {
        std::cerr << built.error() << "\n";
        return 1;
    }
    for (const auto& drop : drops) std::cerr << "dropped: " << drop.describe() << "\n";
    for (const auto& drop : built->drops) std::cerr << "dropped: " << drop.describe() << "\n";
    std::string text = kernel_config::kernel_config_text(built->document);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return run(std::vector<std::string>(argv + 1, argv + argc)); }
