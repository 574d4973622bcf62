/*
 * Builds the summary of a legacy configuration by walking the document once per section and
 * copying or deriving small JSON values from it. The routing rules are viewed in place, not
 * copied, and the rule checks are computed from them before any section is built. Those checks
 * have two readers: the DNS section takes a few flags for its decision hints, then the routing
 * section takes over the whole object. That order matters, because the checks are moved at the
 * end.
 */
#include "services/diagnostics/config_summary/legacy_summary.h"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/config_summary/legacy_entries.h"
#include "services/diagnostics/config_summary/route_rules.h"
#include "services/diagnostics/config_summary/rule_checks.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/rule_helpers.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;

// The span points into `routing` and owns nothing, so the document must outlive it. The array test
// has to come before `get_ref`, which demands a matching type. Missing or mistyped rules become an
// empty span, which later steps treat as zero rules.
std::span<const json::Value> routing_rules_of(const json::Value& routing) {
    const json::Value* rules = find_member(routing, "rules");
    if (rules == nullptr || !rules->is_array()) return {};
    const auto& array = rules->get_ref<const json::Value::array_t&>();
    return {array.data(), array.size()};
}

// Each element yields one summary whatever its type, so position i in the result is position i in
// the document. A missing list gives an empty array, not null.
json::Value summaries_of(const json::Value& document, std::string_view key, json::Value (*summarize)(const json::Value&)) {
    json::Value list = json::Value::array();
    const json::Value* entries = find_member(document, key);
    if (entries == nullptr || !entries->is_array()) return list;
    for (const json::Value& entry : *entries) list.push_back(summarize(entry));
    return list;
}

// Legacy rules already carry these key names, so they are read without normalisation. Five members
// keep whatever shape they have, while the outbound tag is read as a string.
json::Value rule_preview(const json::Value& rule) {
    json::Value entry = json::Value::object();
    for (const char* key : {"domain", "inboundTag", "ip", "network", "port"}) entry[key] = copy_or_null(rule, key);
    entry["outboundTag"] = string_or_null(rule, "outboundTag");
    return entry;
}

// The values come from the finished checks and are not counted again, so they agree with the
// `ruleChecks` object beside them.
json::Value legacy_rules_stats(const json::Value& checks) {
    json::Value stats = json::Value::object();
    for (const char* key : {"directDnsRuleCount", "directLanRuleCount", "dnsInToProxyCount"}) {
        stats[key] = count_or_zero(checks, key);
    }
    for (const char* key : {"hasQuicUdp443BlockRule", "localCidrDirectLanCoverage", "localCidrDnsInCoverage"}) {
        stats[key] = bool_or(checks, key, false);
    }
    return stats;
}

json::Value routing_section(const json::Value& routing, std::span<const json::Value> rules, json::Value checks) {
    json::Value preview = json::Value::array();
    // `first(n)` requires n to be at most the span's size, hence the minimum: 3 rules preview 3,
    // while 50 rules preview 20 and `ruleCount` still says 50.
    for (const json::Value& rule : rules.first(std::min(rules.size(), kRulesPreviewLimit))) {
        preview.push_back(rule_preview(rule));
    }
    json::Value section = json::Value::object();
    section["domainStrategy"] = string_or_null(routing, "domainStrategy");
    section["modeTag"] = string_or_null(routing, "modeTag");
    section["ruleCount"] = std::uint64_t{rules.size()};
    section["rulesPreview"] = std::move(preview);
    // The statistics must be read before the next line moves `checks` away.
    section["rulesStats"] = legacy_rules_stats(checks);
    section["ruleChecks"] = std::move(checks);
    return section;
}

}  // namespace

json::Value summarize_legacy_dns_section(const json::Value& document, const json::Value& checks) {
    const json::Value& dns = member_ref(document, "dns");
    const json::Value& remarks = member_ref(document, "remarks");
    // These parsed lists serve only the emptiness flags, the DoH selection and the domain count.
    // The section itself shows the raw members of "remarks".
    const auto remote = diagnostic_lookups::json_string_list(member_ref(remarks, "runtimeRemoteDnsServers"));
    const auto fallback =
        diagnostic_lookups::json_string_list(member_ref(remarks, "runtimeLocalFallbackDnsServers"));
    const auto protect = diagnostic_lookups::json_string_list(member_ref(remarks, "protectDomains"));
    // A subset of the remote servers in their order, so a DoH server can be reported only when a
    // remote server is too.
    json::Value doh = json::Value::array();
    for (const std::string& server : remote) {
        if (diagnostic_lookups::is_https_dns_server_url(server)) doh.push_back(server);
    }

    json::Value section = json::Value::object();
    section["enableParallelQuery"] = flag_or_null(dns, "enableParallelQuery");
    section["hasLocalFallbackDnsServer"] = !fallback.empty();
    section["hasRuntimeRemoteDnsServer"] = !remote.empty();
    section["hasRuntimeRemoteDohServer"] = !doh.empty();
    section["protectDomains"] = copy_or_null(remarks, "protectDomains");
    section["queryStrategy"] = string_or_null(dns, "queryStrategy");
    section["runtimeDnsFallbackPolicy"] = string_or_null(remarks, "runtimeDnsFallbackPolicy");
    section["runtimeDnsMode"] = string_or_null(remarks, "runtimeDnsMode");
    section["runtimeLocalFallbackDnsServers"] = copy_or_null(remarks, "runtimeLocalFallbackDnsServers");
    section["runtimeLocalFallbackDnsTimeoutMs"] = unsigned_or_null(remarks, "runtimeLocalFallbackDnsTimeoutMs");
    section["runtimeRemoteDnsServers"] = copy_or_null(remarks, "runtimeRemoteDnsServers");
    section["runtimeRemoteDnsTimeoutMs"] = unsigned_or_null(remarks, "runtimeRemoteDnsTimeoutMs");
    section["runtimeRemoteDohServers"] = std::move(doh);
    section["servers"] = copy_or_null(dns, "servers");

    json::Value hints = json::Value::object();
    // The hints repeat values already in the section, so this loop must follow the assignments
    // above. Indexing with a key not yet set would insert a null into the section as well.
    for (const char* key : {"enableParallelQuery", "hasRuntimeRemoteDohServer", "queryStrategy",
                            "runtimeDnsFallbackPolicy", "runtimeLocalFallbackDnsTimeoutMs", "runtimeRemoteDnsTimeoutMs"}) {
        hints[key] = section[key];
    }
    for (const char* key : {"hasDnsHijackRule", "hasLocalFallbackDnsRule", "hasScopedDirectDnsRule"}) {
        hints[key] = bool_or(checks, key, false);
    }
    hints["protectDomainsCount"] = std::uint64_t{protect.size()};
    section["decisionHints"] = std::move(hints);
    return section;
}

json::Value summarize_legacy_kernel_config(std::string_view path, const json::Value& document) {
    const json::Value& routing = member_ref(document, "routing");
    const std::span<const json::Value> rules = routing_rules_of(routing);
    // Computed first because both the DNS and the routing section need the result.
    json::Value checks = summarize_route_rule_checks(rules);

    json::Value summary = json::Value::object();
    summary["dns"] = summarize_legacy_dns_section(document, checks);
    summary["inbounds"] = summaries_of(document, "inbounds", summarize_legacy_inbound);
    summary["log"] = copy_or_null(document, "log");
    summary["outbounds"] = summaries_of(document, "outbounds", summarize_legacy_outbound);
    summary["path"] = std::string(path);
    summary["remarks"] = copy_or_null(document, "remarks");
    // Gives up `checks`, so the DNS section must have been built by now.
    summary["routing"] = routing_section(routing, rules, std::move(checks));
    summary["status"] = "ok";
    return summary;
}

}  // namespace pyrrox::diagnostic_config_summary
