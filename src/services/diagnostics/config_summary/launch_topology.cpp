/*
 * Derives launch facts from the configuration and its configured route rules. One part checks that
 * the program rule sets are referenced by rules, defined in the route and backed by process
 * lookup; the other copies interface settings and counts DNS hijack rules that lack a DNS
 * condition. Both walk the configuration by member names, where a missing step ends in null.
 */
#include "services/diagnostics/config_summary/launch_topology.h"

#include <initializer_list>
#include <string_view>

#include "services/diagnostics/config_summary/config_readings.h"
#include "services/diagnostics/lookups/members.h"
#include "services/diagnostics/lookups/rule_helpers.h"
#include "services/diagnostics/model/json_equal.h"

namespace pyrrox::diagnostic_config_summary {
namespace {

using diagnostic_lookups::find_member;
using diagnostic_lookups::string_member;

// The order here is the order of both reported lists. The `preinstalled` test compares their sizes
// with 2, the number of tags here, so the two must change together.
constexpr std::string_view kProgramRuleSets[] = {"program-blocked", "program-proxy"};

// The value at a JSON pointer of plain member names, or null when any step is missing.
const json::Value* at_path(const json::Value& config, std::initializer_list<std::string_view> steps) {
    // The walk borrows from `config`, so the pointer is valid only while that value lives
    // unchanged.
    const json::Value* at = &config;
    for (std::string_view step : steps) {
        at = find_member(*at, step);
        if (at == nullptr) return nullptr;
    }
    return at;
}

json::Value copy_at(const json::Value& config, std::initializer_list<std::string_view> steps) {
    const json::Value* value = at_path(config, steps);
    return value != nullptr ? *value : json::Value();
}

// The first definition with the tag ends the search, so a tag defined twice is still listed once.
bool defines_rule_set(const json::Value* rule_sets, std::string_view tag) {
    if (rule_sets == nullptr || !rule_sets->is_array()) return false;
    for (const json::Value& definition : *rule_sets) {
        const std::string* defined = string_member(definition, "tag");
        if (defined != nullptr && *defined == tag) return true;
    }
    return false;
}

bool is_unscoped_dns_hijack(const json::Value& rule) {
    const std::string* action = string_member(rule, "action");
    if (action == nullptr || *action != "hijack-dns") return false;
    using diagnostic_model::json_equal;
    // This comes before the port and protocol tests because an inverted rule matches the traffic
    // outside its conditions, so port 53 would not narrow it. Only the boolean true counts as
    // inverted.
    if (const json::Value* invert = find_member(rule, "invert"); invert != nullptr && json_equal(*invert, true)) {
        return true;
    }
    // A condition narrows as a single value or as an array of just that value. Port 53 and [53]
    // do; [53, 853] does not, since it also takes in other traffic.
    static const json::Value kPort = std::uint64_t{53};
    static const json::Value kPorts = json::Value::array({std::uint64_t{53}});
    static const json::Value kProtocol = "dns";
    static const json::Value kProtocols = json::Value::array({"dns"});
    const json::Value* port = find_member(rule, "port");
    const json::Value* protocol = find_member(rule, "protocol");
    // One of the two conditions is enough: protocol "dns" without a port is narrowed, while port
    // 853 without a protocol is counted.
    const bool narrowed = (port != nullptr && (json_equal(*port, kPort) || json_equal(*port, kPorts))) ||
                          (protocol != nullptr && (json_equal(*protocol, kProtocol) || json_equal(*protocol, kProtocols)));
    return !narrowed;
}

}  // namespace

json::Value summarize_program_routing(const json::Value& config, std::span<const json::Value> configured_rules) {
    const json::Value* rule_sets = at_path(config, {"route", "rule_set"});
    json::Value referenced = json::Value::array();
    json::Value defined = json::Value::array();
    for (std::string_view tag : kProgramRuleSets) {
        for (const json::Value& rule : configured_rules) {
            if (diagnostic_lookups::rule_uses_rule_set(rule, tag)) {
                referenced.push_back(tag);
                // Stopping at the first rule that uses the tag keeps it from being listed again
                // for later rules.
                break;
            }
        }
        if (defines_rule_set(rule_sets, tag)) defined.push_back(tag);
    }
    const json::Value* find_process = at_path(config, {"route", "find_process"});
    const bool finds_processes = find_process != nullptr && find_process->is_boolean() && find_process->get<bool>();

    json::Value routing = json::Value::object();
    // The sizes are read here, before both lists are moved into the object below. With both tags
    // referenced but only one defined, the sizes are 2 and 1 and the result is false.
    routing["preinstalled"] = referenced.size() == 2 && finds_processes && defined.size() == 2;
    routing["definedRuleSets"] = std::move(defined);
    // A missing or non-boolean setting shows as null, which keeps it apart from an explicit false,
    // although both make `preinstalled` false.
    routing["findProcess"] =
        find_process != nullptr && find_process->is_boolean() ? *find_process : json::Value();
    routing["modeAtLaunch"] = copy_at(config, {"experimental", "clash_api", "default_mode"});
    routing["referencedRuleSets"] = std::move(referenced);
    routing["scope"] = "startup topology only; current content and mode require runtime evidence";
    return routing;
}

std::uint64_t count_unscoped_dns_hijack_rules(std::span<const json::Value> configured_rules) {
    std::uint64_t count = 0;
    for (const json::Value& rule : configured_rules) count += is_unscoped_dns_hijack(rule) ? 1 : 0;
    return count;
}

json::Value summarize_native_route(const json::Value& config, std::span<const json::Value> configured_rules) {
    json::Value route = json::Value::object();
    route["autoDetectInterface"] = copy_at(config, {"route", "auto_detect_interface"});
    route["defaultInterface"] = copy_at(config, {"route", "default_interface"});
    route["unscopedDnsHijackCount"] = count_unscoped_dns_hijack_rules(configured_rules);
    return route;
}

}  // namespace pyrrox::diagnostic_config_summary
