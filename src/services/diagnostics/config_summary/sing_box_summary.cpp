#include "services/diagnostics/config_summary/sing_box_summary.h"

#include <algorithm>
#include <string>

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/config_summary/dns_section.h"
#include "services/diagnostics/config_summary/inbound_summary.h"
#include "services/diagnostics/config_summary/launch_topology.h"
#include "services/diagnostics/config_summary/outbound_summary.h"
#include "services/diagnostics/config_summary/route_rules.h"
#include "services/diagnostics/config_summary/rule_checks.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/rule_helpers.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;

// The `domain_strategy` string of the first outbound tagged "selected-proxy".
json::Value selected_proxy_domain_strategy(const json::Value& config) {
    const json::Value* outbounds = find_member(config, "outbounds");
    if (outbounds == nullptr || !outbounds->is_array()) return nullptr;
    for (const json::Value& outbound : *outbounds) {
        const std::string* tag = diagnostic_lookups::string_member(outbound, "tag");
        if (tag != nullptr && *tag == "selected-proxy") return string_or_null(outbound, "domain_strategy");
    }
    return nullptr;
}

std::uint64_t configured_rule_count(const json::Value& config) {
    const json::Value* route = find_member(config, "route");
    const json::Value* rules = route != nullptr ? find_member(*route, "rules") : nullptr;
    return rules != nullptr && rules->is_array() ? rules->size() : 0;
}

json::Value rules_stats(const json::Value& checks, bool tun_exclusion_coverage) {
    json::Value stats = json::Value::object();
    stats["directDnsRuleCount"] = count_or_zero(checks, "directDnsRuleCount");
    stats["directLanRuleCount"] = count_or_zero(checks, "directLanRuleCount");
    stats["dnsInToProxyCount"] = std::uint64_t{0};
    stats["hasQuicUdp443BlockRule"] = bool_or(checks, "hasQuicUdp443BlockRule", false);
    stats["localCidrDirectLanCoverage"] = bool_or(checks, "localCidrDirectLanCoverage", false);
    stats["localCidrDnsInCoverage"] = nullptr;
    stats["localCidrTunExclusionCoverage"] = tun_exclusion_coverage;
    return stats;
}

}  // namespace

json::Value summarize_rule_set_definitions(const json::Value& config) {
    const json::Value* route = find_member(config, "route");
    const json::Value* rule_sets = route != nullptr ? find_member(*route, "rule_set") : nullptr;
    if (rule_sets == nullptr || !rule_sets->is_array()) return nullptr;
    json::Value definitions = json::Value::array();
    const std::size_t shown = std::min(rule_sets->size(), kRuleSetDefinitionLimit);
    for (std::size_t i = 0; i < shown; ++i) {
        const json::Value& element = (*rule_sets)[i];
        json::Value definition = json::Value::object();
        for (const char* key : {"format", "tag", "type"}) definition[key] = copy_or_null(element, key);
        definitions.push_back(std::move(definition));
    }
    return definitions;
}

bool covers_local_cidrs_in_tun_exclusion(const json::Value& inbound_summaries) {
    if (!inbound_summaries.is_array()) return false;
    return std::ranges::any_of(inbound_summaries, [](const json::Value& summary) {
        const std::string* protocol = diagnostic_lookups::string_member(summary, "protocol");
        if (protocol == nullptr || *protocol != "tun") return false;
        const auto excluded = diagnostic_lookups::json_string_list(member_ref(summary, "localRouteExcludeCidrs"));
        return std::ranges::all_of(diagnostic_lookups::kLocalCidrs, [&](std::string_view cidr) {
            return std::ranges::find(excluded, cidr) != excluded.end();
        });
    });
}

json::Value summarize_sing_box_config(std::string_view path, const json::Value& config) {
    json::Value inbounds = summarize_inbounds(config);
    json::Value outbounds = summarize_outbounds(config);
    const RouteRules rules = normalize_route_rules(config);
    json::Value checks = summarize_route_rule_checks(rules.normalized);
    json::Value quic_policy = build_quic_policy(checks);
    json::Value dns = summarize_dns_section(config, checks);
    const bool tun_exclusion_coverage = covers_local_cidrs_in_tun_exclusion(inbounds);

    json::Value routing = json::Value::object();
    routing["programRouting"] = summarize_program_routing(config, rules.configured);
    routing["nativeRoute"] = summarize_native_route(config, rules.configured);
    routing["domainStrategy"] = selected_proxy_domain_strategy(config);
    routing["modeTag"] = nullptr;
    routing["ruleCount"] = configured_rule_count(config);
    routing["ruleSetDefinitions"] = summarize_rule_set_definitions(config);
    routing["ruleCheckScope"] = kRuleCheckScope;
    routing["rulesStats"] = rules_stats(checks, tun_exclusion_coverage);
    routing["rulesPreview"] = build_rules_preview(rules.normalized);
    routing["ruleChecks"] = std::move(checks);

    json::Value remarks = json::Value::object();
    remarks["quicPolicy"] = std::move(quic_policy);

    json::Value summary = json::Value::object();
    summary["status"] = "ok";
    summary["path"] = std::string(path);
    summary["kernel"] = "sing-box";
    summary["log"] = copy_or_null(config, "log");
    summary["dns"] = std::move(dns);
    summary["routing"] = std::move(routing);
    summary["inbounds"] = std::move(inbounds);
    summary["outbounds"] = std::move(outbounds);
    summary["remarks"] = std::move(remarks);
    return summary;
}

}  // namespace pyrrox::diagnostic_config_summary
