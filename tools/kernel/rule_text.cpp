// The texts a rule is shown by in log lines and in /connections.
#include <algorithm>

#include "router.h"

namespace pyrrox::kernel {
namespace {

// Adds one "key=value" text, or none for an empty list, so unset fields do not show. The value
// "tcp" alone gives "network=tcp"; "tcp" and "udp" give "network=[tcp udp]".
void add_item(std::vector<std::string>& items, const std::string& key, const std::vector<std::string>& values) {
    if (values.empty()) return;
    if (values.size() == 1) {
        items.push_back(key + "=" + values.front());
        return;
    }
    std::string joined;
    for (const auto& value : values) joined += (joined.empty() ? "" : " ") + value;
    items.push_back(key + "=[" + joined + "]");
}

// Turns ports into strings so that add_item can join them like the other lists.
std::vector<std::string> numbers(const std::vector<std::uint16_t>& values) {
    std::vector<std::string> out;
    for (auto value : values) out.push_back(std::to_string(value));
    return out;
}

}  // namespace

std::string rule_text(const Rule& rule) {
    std::string text;
    if (rule.logical) {
        for (const Rule& part : rule.rules) {
            std::string part_text = rule_text(part);
            // Nested logical parts get parentheses to keep the grouping readable, as in "port=443
            // && (network=tcp || network=udp)". An inverted one ends up as "(!(...))".
            if (part.logical) part_text = "(" + part_text + ")";
            text += (text.empty() ? "" : rule.mode_and ? " && " : " || ") + part_text;
        }
    } else {
        std::vector<std::string> items;
        add_item(items, "inbound", rule.inbound);
        add_item(items, "network", rule.network);
        add_item(items, "domain", rule.domain);
        add_item(items, "domain_suffix", rule.domain_suffix);
        add_item(items, "domain_keyword", rule.domain_keyword);
        // Regexes, prefixes and port ranges are shown from their text fields; the router matches
        // with separate parsed ones.
        add_item(items, "domain_regex", rule.domain_regex_text);
        add_item(items, "ip_cidr", rule.ip_cidr_text);
        if (rule.ip_is_private) items.push_back("ip_is_private=true");
        add_item(items, "port", numbers(rule.port));
        add_item(items, "port_range", rule.port_range_text);
        add_item(items, "process_name", rule.process_name);
        add_item(items, "process_path", rule.process_path);
        add_item(items, "process_path_regex", rule.process_path_regex_text);
        if (!rule.clash_mode.empty()) items.push_back("clash_mode=" + rule.clash_mode);
        add_item(items, "rule_set", rule.rule_set);
        for (const auto& item : items) text += (text.empty() ? "" : " ") + item;
    }
    // An inverted rule without items reads "!()".
    return rule.invert ? "!(" + text + ")" : text;
}

std::string action_text(const Action& action) {
    switch (action.kind) {
        case ActionKind::route: return "route(" + action.outbound + ")";
        case ActionKind::reject: return "reject";
        case ActionKind::hijack_dns: return "hijack-dns";
        case ActionKind::sniff: return "sniff";
    }
    // Reached only for a value outside the four kinds above.
    return "";
}

}  // namespace pyrrox::kernel
