/*
 * Builds the `dns` object from two sources: the configuration gives the strategy, the servers and
 * the mode, and the rule checks give three hints. An absent `dns` or `metadata` object reads as
 * null, whose members are absent too, so the full set of keys is written in any case.
 */
#include "services/diagnostics/config_summary/dns_section.h"

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/lookups/members.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

// Elements that have no string "type" are passed over, and the first exact match ends the search.
bool has_local_server(const json::Value* servers) {
    if (servers == nullptr || !servers->is_array()) return false;
    for (const json::Value& server : *servers) {
        const std::string* type = diagnostic_lookups::string_member(server, "type");
        if (type != nullptr && *type == "local") return true;
    }
    return false;
}

}  // namespace

json::Value summarize_dns_section(const json::Value& config, const json::Value& checks) {
    const json::Value& dns = member_ref(config, "dns");
    const json::Value* servers = diagnostic_lookups::find_member(dns, "servers");

    json::Value hints = json::Value::object();
    hints["hasDnsHijackRule"] = bool_or(checks, "hasDnsHijackRule", false);
    hints["hasLocalFallbackDnsRule"] = bool_or(checks, "hasLocalFallbackDnsRule", false);
    hints["hasScopedDirectDnsRule"] = bool_or(checks, "hasScopedDirectDnsRule", false);
    hints["protectDomainsCount"] = std::uint64_t{0};

    json::Value section = json::Value::object();
    section["decisionHints"] = std::move(hints);
    section["enableParallelQuery"] = nullptr;
    section["hasLocalFallbackDnsServer"] = has_local_server(servers);
    section["hasRuntimeRemoteDnsServer"] = false;
    section["hasRuntimeRemoteDohServer"] = false;
    section["protectDomains"] = nullptr;
    section["queryStrategy"] = string_or_null(dns, "strategy");
    section["runtimeDnsFallbackPolicy"] = nullptr;
    // The mode is copied whatever its kind, unlike the strategy above, which is kept only when it
    // is a string.
    section["runtimeDnsMode"] = copy_or_null(member_ref(config, "metadata"), "runtimeDnsMode");
    for (const char* key : {"runtimeLocalFallbackDnsServers", "runtimeLocalFallbackDnsTimeoutMs",
                            "runtimeRemoteDnsServers", "runtimeRemoteDnsTimeoutMs", "runtimeRemoteDohServers"}) {
        section[key] = nullptr;
    }
    // The value is copied whole even when it is not an array; has_local_server reads such a value
    // as false.
    section["servers"] = servers != nullptr ? *servers : json::Value();
    return section;
}

}  // namespace pyrrox::diagnostic_config_summary
