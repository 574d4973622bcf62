#include "services/program_routing/kernel_config/route_rules.h"

#include <algorithm>

#include "foundation/json/enumeration.h"
#include "services/kernel/routing_rules/rule_strings.h"
#include "vocabulary/text.h"

namespace pyrrox::kernel_config {

using program_routing::ProgramRoutingSettings;
using routing_rules::CheckedConditions;
using routing_rules::KeptEntry;

namespace {

json::Value route_to(std::string_view outbound) { return {{"action", "route"}, {"outbound", outbound}}; }

json::Value local_proxy_lan_rule(const std::vector<std::string>& private_list) {
    json::Value rule = route_to("direct-lan");
    rule["inbound"] = {"socks-in", "http-in"};
    rule["ip_cidr"] = private_list;
    return rule;
}

json::Value quic_block_rule() {
    json::Value rule = route_to("blocked-quic");
    rule["inbound"] = {"socks-in", "http-in"};
    rule["network"] = "udp";
    rule["port"] = {443};
    return rule;
}

json::Value tun_lan_rule(std::vector<std::string> private_list) {
    for (const char* range : {"::1/128", "fc00::/7", "fe80::/10"}) private_list.emplace_back(range);
    json::Value rule = route_to("direct-lan");
    rule["inbound"] = {"tun-in"};
    rule["ip_cidr"] = std::move(private_list);
    return rule;
}

json::Value tun_in_part() { return {{"inbound", {"tun-in"}}}; }
json::Value rule_set_part(std::string_view tag) { return {{"rule_set", {tag}}}; }

json::Value logical_and(json::Value parts) { return {{"mode", "and"}, {"rules", std::move(parts)}, {"type", "logical"}}; }

std::vector<json::Value> program_rules(bool global, bool on) {
    std::vector<json::Value> out;
    if (global) {
        json::Value condition = on ? json::Value{{"clash_mode", "program_off"}}
                                   : json::Value{{"clash_mode", "program_on"}, {"invert", true}};
        json::Value first = logical_and({tun_in_part(), condition});
        first.update(route_to("selected-proxy"));
        out.push_back(std::move(first));
        out.push_back({{"action", "reject"}, {"inbound", {"tun-in"}}, {"rule_set", {"program-blocked"}}});
        json::Value proxy = route_to("selected-proxy");
        proxy["inbound"] = {"tun-in"};
        proxy["rule_set"] = {"program-proxy"};
        out.push_back(std::move(proxy));
        json::Value direct = route_to("direct");
        direct["inbound"] = {"tun-in"};
        out.push_back(std::move(direct));
        return out;
    }
    json::Value condition = on ? json::Value{{"clash_mode", "program_off"}, {"invert", true}}
                               : json::Value{{"clash_mode", "program_on"}};
    json::Value blocked = logical_and({tun_in_part(), condition, rule_set_part("program-blocked")});
    blocked["action"] = "reject";
    out.push_back(std::move(blocked));
    json::Value proxy = logical_and({tun_in_part(), condition, rule_set_part("program-proxy")});
    proxy.update(route_to("selected-proxy"));
    out.push_back(std::move(proxy));
    json::Value direct = logical_and({tun_in_part(), condition});
    direct.update(route_to("direct"));
    out.push_back(std::move(direct));
    return out;
}

void insert_at(json::Value& rules, std::size_t position, json::Value rule) {
    rules.insert(rules.begin() + static_cast<std::ptrdiff_t>(position - 1), std::move(rule));
}

}  // namespace

std::vector<std::string> private_address_list(const std::vector<std::string>& ranges) {
    std::vector<std::string> out;
    for (const auto& range : ranges) {
        if (!text::trim(range).empty()) out.push_back(range);
    }
    for (const char* range : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "127.0.0.0/8", "169.254.0.0/16"}) {
        out.emplace_back(range);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<json::Value> convert_compiled_route_rule(const routing_rules::CompiledRouteRule& rule,
                                                       std::set<std::string>& referenced,
                                                       const routing_rules::ShippedRuleSets& shipped,
                                                       std::size_t position,
                                                       std::vector<routing_rules::RuleDrop>& drops) {
    CheckedConditions checked = routing_rules::check_rule_conditions(rule.domain, rule.ip, rule.port, rule.network,
                                                                     &shipped);
    routing_rules::append_rule_drops(drops, checked, std::nullopt, position);
    if (!checked.usable()) return std::nullopt;

    json::Value out = route_to(json::enum_name(rule.outbound));
    if (!rule.inbound.empty()) out["inbound"] = rule.inbound;
    auto add = [&](const KeptEntry& kept) {
        const auto& entry = kept.kernel;
        if (entry.key == routing_rules::kernel_key::kIpIsPrivate) {
            out["ip_is_private"] = true;
            return;
        }
        out[std::string(entry.key)].push_back(entry.value);
        if (entry.key == routing_rules::kernel_key::kRuleSet) referenced.insert(entry.value);
    };
    for (const auto& kept : checked.domain) add(kept);
    for (const auto& kept : checked.ip) add(kept);
    if (checked.port) {
        if (!checked.port->ports.empty()) out["port"] = checked.port->ports;
        if (!checked.port->ranges.empty()) out["port_range"] = checked.port->ranges;
    }
    if (checked.network) {
        const auto& pieces = *checked.network;
        out["network"] = pieces.size() == 1 ? json::Value(pieces.front()) : json::Value(pieces);
    }
    return out;
}

Result<AssembledRouteRules> assemble_route_rules(bool tun, bool global, bool node_udp,
                                                 const KernelConfigInputs& inputs) {
    AssembledRouteRules out;
    std::vector<std::string> control_plane =
        routing_rules::with_service_api_host_rules(inputs.control_plane_direct_domains);
    auto compiled =
        routing_rules::build_kernel_route_rules(global, tun, control_plane, inputs.routing_rules.rules);
    for (std::size_t i = 0; i < compiled.rules.size(); ++i) {
        auto rule = convert_compiled_route_rule(compiled.rules[i], out.referenced_rule_sets, inputs.shipped_rule_sets,
                                                i + 1, out.drops);
        if (rule) out.rules.push_back(std::move(*rule));
    }

    std::vector<std::string> private_list = private_address_list(inputs.local_network_exclusions);
    if (tun) {
        ProgramRoutingSettings settings;
        if (inputs.program_routing) {
            auto validated = program_routing::validate_program_routing_settings(*inputs.program_routing);
            if (!validated) return validated.failure();
            settings = std::move(validated).value();
        }
        out.program_routing_on =
            inputs.program_rule_source ? inputs.program_rule_source->program_routing_on : settings.enabled;
        out.program_routing = std::move(settings);

        json::Value group = json::Value::array({tun_lan_rule(private_list)});
        for (auto& rule : program_rules(global, out.program_routing_on)) group.push_back(std::move(rule));
        // The control-plane list always holds the service API host, so its
        // direct rule comes first and the group follows it.
        std::size_t at = control_plane.empty() ? 1 : 2;
        out.rules.insert(out.rules.begin() + static_cast<std::ptrdiff_t>(at - 1), group.begin(), group.end());

        insert_at(out.rules, 1, {{"action", "hijack-dns"}, {"inbound", {"tun-in"}}, {"port", {53}}});
        insert_at(out.rules, 2, {{"action", "sniff"}, {"inbound", {"tun-in"}}});
    }
    if (!node_udp) insert_at(out.rules, 1, quic_block_rule());
    insert_at(out.rules, 1, local_proxy_lan_rule(private_list));
    return out;
}

}  // namespace pyrrox::kernel_config
