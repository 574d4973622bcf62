/*
 * Reduces inbounds of the kernel layout to flat summaries with a fixed set of keys. The list
 * function walks the array and hands each element to the single-inbound function, which reads
 * members through the shared readers, so a malformed element yields nulls instead of an error.
 */
#include "services/diagnostics/config_summary/inbound_summary.h"

#include <algorithm>
#include <string>

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/rule_helpers.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;

// The elements of "route_exclude_address" that are exactly one of the five
// local ranges, in their order (twice when listed twice); null for a value
// that is not an array.
json::Value local_route_exclude_cidrs(const json::Value& inbound) {
    const json::Value* excluded = find_member(inbound, "route_exclude_address");
    if (excluded == nullptr || !excluded->is_array()) return nullptr;
    json::Value kept = json::Value::array();
    for (const json::Value& element : *excluded) {
        if (!element.is_string()) continue;
        const auto& text = element.get_ref<const std::string&>();
        // The whole text is compared, so a local range written in another form or with another
        // prefix length is left out.
        if (std::ranges::find(diagnostic_lookups::kLocalCidrs, text) != diagnostic_lookups::kLocalCidrs.end()) {
            kept.push_back(text);
        }
    }
    return kept;
}

}  // namespace

json::Value summarize_inbound(const json::Value& inbound) {
    const std::string* type = diagnostic_lookups::string_member(inbound, "type");
    json::Value summary = json::Value::object();
    summary["tag"] = string_or_null(inbound, "tag");
    summary["protocol"] = string_or_null(inbound, "type");
    summary["listen"] = string_or_null(inbound, "listen");
    summary["port"] = unsigned_or_null(inbound, "listen_port");
    summary["tunName"] = string_or_null(inbound, "interface_name");
    summary["tunMtu"] = copy_or_null(inbound, "mtu");
    // The key name follows from the type alone: a "tun" inbound without "mtu" gives "mtu" here
    // beside a null `tunMtu`.
    summary["tunMtuKey"] = type != nullptr && *type == "tun" ? "mtu" : "missing";
    summary["autoRoute"] = copy_or_null(inbound, "auto_route");
    // The constant is written for every inbound, so it does not show that the inbound is a TUN
    // one.
    summary["defaultTunMtu"] = kDefaultTunMtu;
    summary["tunDnsServers"] = copy_or_null(inbound, "dns_address");
    summary["localRouteExcludeCidrs"] = local_route_exclude_cidrs(inbound);
    return summary;
}

json::Value summarize_inbounds(const json::Value& config) {
    json::Value list = json::Value::array();
    const json::Value* inbounds = find_member(config, "inbounds");
    if (inbounds == nullptr || !inbounds->is_array()) return list;
    // An element that is not an object still gets a summary, which keeps the list's positions
    // equal to the array's.
    for (const json::Value& inbound : *inbounds) list.push_back(summarize_inbound(inbound));
    return list;
}

}  // namespace pyrrox::diagnostic_config_summary
