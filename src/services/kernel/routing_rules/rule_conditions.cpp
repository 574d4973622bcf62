#include "services/kernel/routing_rules/rule_conditions.h"

#include "foundation/json/writer.h"
#include "vocabulary/text.h"

namespace pyrrox::routing_rules {

namespace {

// Returns whether the list held an entry that was not blank.
template <class Convert>
bool check_entries(const std::vector<std::string>& entries, Convert convert, std::vector<KeptEntry>& kept,
                   std::vector<EntryDrop>& drops) {
    bool had_entry = false;
    for (const auto& entry : entries) {
        EntryVerdict verdict = convert(entry);
        if (verdict.blank()) continue;
        had_entry = true;
        if (verdict.entry) {
            kept.push_back(KeptEntry{entry, std::move(*verdict.entry)});
        } else {
            drops.push_back(EntryDrop{entry, std::move(verdict.refusal)});
        }
    }
    return had_entry;
}

}  // namespace

CheckedConditions check_rule_conditions(const std::vector<std::string>& domain, const std::vector<std::string>& ip,
                                        const std::optional<std::string>& port,
                                        const std::optional<std::string>& network, const ShippedRuleSets* shipped) {
    CheckedConditions out;
    bool had_destination =
        check_entries(domain, [&](const std::string& e) { return convert_domain_entry(e, shipped); }, out.domain,
                      out.drops);
    had_destination |=
        check_entries(ip, [&](const std::string& e) { return convert_ip_entry(e, shipped); }, out.ip, out.drops);
    if (had_destination && out.domain.empty() && out.ip.empty()) out.unusable_group = "destination";

    if (port && !text::trim(*port).empty()) {
        out.port = convert_port_text(*port);
        for (const auto& piece : out.port->refused) out.drops.push_back(EntryDrop{piece, std::string(reason::kInvalidPortRange)});
        if (out.port->kept.empty() && !out.unusable_group) out.unusable_group = "port";
    }
    if (network && !text::trim(*network).empty()) {
        out.network = convert_network_text(*network);
        if (out.network->empty() && !out.unusable_group) out.unusable_group = "network";
    }
    return out;
}

std::string unusable_rule_reason(const std::string& group) { return "no usable " + group + " condition"; }

std::string RuleDrop::describe() const {
    std::string out;
    if (rule_id) {
        out = "rule ";
        json::append_quoted(out, *rule_id);
    } else {
        out = "compiled rule " + std::to_string(position.value_or(0));
    }
    if (!entry.empty()) {
        out += ": ";
        json::append_quoted(out, entry);
    }
    return out + ": " + reason;
}

json::Value RuleDrop::to_value() const {
    json::Value out = json::Value::object();
    out["rule"] = rule_id ? json::Value(*rule_id) : json::Value(nullptr);
    out["position"] = position ? json::Value(*position) : json::Value(nullptr);
    out["entry"] = entry;
    out["reason"] = reason;
    return out;
}

void append_rule_drops(std::vector<RuleDrop>& out, const CheckedConditions& checked,
                       std::optional<std::string> rule_id, std::optional<std::size_t> position) {
    for (const auto& drop : checked.drops) out.push_back(RuleDrop{rule_id, position, drop.entry, drop.reason});
    if (checked.unusable_group) {
        out.push_back(RuleDrop{std::move(rule_id), position, {}, unusable_rule_reason(*checked.unusable_group)});
    }
}

}  // namespace pyrrox::routing_rules
