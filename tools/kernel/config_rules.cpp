// Route rules and headless (rule-set) rules: their key tables, value parsers
// and actions.
#include "config_decode.h"

namespace pyrrox::kernel {
namespace {

// Condition keys shared by every rule form.
#define KERNEL_HEADLESS_KEYS                                                                                     \
    "type", "network", "domain", "domain_suffix", "domain_keyword", "domain_regex", "ip_cidr", "port",          \
        "port_range", "process_name", "process_path", "process_path_regex", "invert"
#define KERNEL_ROUTE_CONDITION_KEYS KERNEL_HEADLESS_KEYS, "inbound", "ip_is_private", "rule_set", "clash_mode"

std::shared_ptr<const re2::RE2> compile(Decoder& decoder, const std::string& pattern, const std::string& path) {
    RE2::Options options;
    options.set_log_errors(false);
    auto regex = std::make_shared<const re2::RE2>(pattern, options);
    if (!regex->ok()) {
        decoder.refuse("parse " + path + ": error parsing regexp: " + regex->error());
        return nullptr;
    }
    return regex;
}

void decode_conditions(Decoder& decoder, const Fields& fields, Rule& rule, bool route) {
    rule.network = fields.texts("network");
    rule.domain = fields.texts("domain");
    rule.domain_suffix = fields.texts("domain_suffix");
    rule.domain_keyword = fields.texts("domain_keyword");
    rule.domain_regex_text = fields.texts("domain_regex");
    for (const std::string& pattern : rule.domain_regex_text) {
        rule.domain_regex.push_back(compile(decoder, pattern, fields.path_of("domain_regex")));
    }
    rule.ip_cidr_text = fields.texts("ip_cidr");
    for (const std::string& text : rule.ip_cidr_text) {
        auto prefix = parse_prefix_or_address(text);
        if (prefix) {
            rule.ip_cidr.push_back(*prefix);
        } else {
            decoder.refuse("parse " + fields.path_of("ip_cidr") + ": " + prefix.error());
        }
    }
    for (std::int64_t port : fields.integers("port", 0, 65535)) rule.port.push_back(static_cast<std::uint16_t>(port));
    rule.port_range_text = fields.texts("port_range");
    for (const std::string& text : rule.port_range_text) {
        auto range = parse_port_range(text);
        if (range) {
            rule.port_range.push_back(*range);
        } else {
            decoder.refuse("parse " + fields.path_of("port_range") + ": " + range.error());
        }
    }
    rule.process_name = fields.texts("process_name");
    rule.process_path = fields.texts("process_path");
    rule.process_path_regex_text = fields.texts("process_path_regex");
    for (const std::string& pattern : rule.process_path_regex_text) {
        rule.process_path_regex.push_back(compile(decoder, pattern, fields.path_of("process_path_regex")));
    }
    rule.invert = fields.boolean("invert");
    if (route) {
        rule.inbound = fields.texts("inbound");
        rule.ip_is_private = fields.boolean("ip_is_private");
        rule.rule_set = fields.texts("rule_set");
        rule.clash_mode = fields.text("clash_mode");
    }
}

void decode_action(Decoder& decoder, const Fields& fields, Rule& rule) {
    std::string action = fields.word("action", {"route", "reject", "hijack-dns", "sniff"});
    rule.action.present = true;
    rule.action.outbound = fields.text("outbound");
    if (action.empty() || action == "route") {
        rule.action.kind = ActionKind::route;
        if (rule.action.outbound.empty() && !decoder.failed()) decoder.refuse(fields.path() + ": missing outbound");
    } else if (action == "reject") {
        rule.action.kind = ActionKind::reject;
    } else if (action == "hijack-dns") {
        rule.action.kind = ActionKind::hijack_dns;
    } else {
        rule.action.kind = ActionKind::sniff;
    }
}

}  // namespace

Rule decode_rule(Decoder& decoder, const Json& value, const std::string& path, RuleKind kind) {
    Rule rule;
    std::string type;
    if (value.is_object() && value.contains("type") && value["type"].is_string()) {
        type = value["type"].get<std::string>();
    }
    bool route = kind == RuleKind::route || kind == RuleKind::route_sub;
    bool with_action = kind == RuleKind::route;
    if (type == "logical") {
        rule.logical = true;
        KeyTable action_keys = {"type", "mode", "rules", "invert", "action", "outbound"};
        KeyTable plain_keys = {"type", "mode", "rules", "invert"};
        Fields fields(decoder, &value, path, with_action ? action_keys : plain_keys);
        std::string mode = fields.word("mode", {"and", "or"});
        if (mode.empty() && !decoder.failed()) decoder.fail(fields.path_of("mode") + ": missing logical mode");
        rule.mode_and = mode != "or";
        auto parts = fields.list("rules");
        if (parts.empty() && !decoder.failed()) decoder.refuse(fields.path_of("rules") + ": missing rules");
        for (std::size_t i = 0; i < parts.size(); ++i) {
            rule.rules.push_back(decode_rule(decoder, *parts[i], fields.path_of("rules") + "[" + std::to_string(i) + "]",
                                             route ? RuleKind::route_sub : RuleKind::headless));
        }
        rule.invert = fields.boolean("invert");
        if (with_action) decode_action(decoder, fields, rule);
        return rule;
    }
    KeyTable route_keys = {KERNEL_ROUTE_CONDITION_KEYS, "action", "outbound"};
    KeyTable sub_keys = {KERNEL_ROUTE_CONDITION_KEYS};
    KeyTable headless_keys = {KERNEL_HEADLESS_KEYS};
    Fields fields(decoder, &value, path, kind == RuleKind::route ? route_keys : route ? sub_keys : headless_keys);
    if (!type.empty() && type != "default") decoder.fail(fields.path_of("type") + ": unknown rule type: " + type);
    decode_conditions(decoder, fields, rule, route);
    if (with_action) decode_action(decoder, fields, rule);
    return rule;
}

}  // namespace pyrrox::kernel
