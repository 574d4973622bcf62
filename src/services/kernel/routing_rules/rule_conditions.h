// The conditions of one rule as the kernel will see them. The kernel ANDs three
// groups: destination (every domain and address entry, ORed), port (single
// ports and ranges) and network. An entry that gives nothing or that the kernel
// refuses is left out; a group that had an entry but keeps none makes the
// whole rule unusable, since writing the rule without that group would widen it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/json/value.h"
#include "services/kernel/routing_rules/kernel_entries.h"

namespace pyrrox::routing_rules {

struct KeptEntry {
    std::string source;  // the entry as the rule holds it
    KernelEntry kernel;
};

struct EntryDrop {
    std::string entry;
    std::string reason;
};

struct CheckedConditions {
    std::vector<KeptEntry> domain;
    std::vector<KeptEntry> ip;
    std::optional<PortCondition> port;             // present when the rule has a port text
    std::optional<std::vector<std::string>> network;  // present when the rule has a network text
    std::vector<EntryDrop> drops;
    // "destination", "port" or "network": the first group left without a usable entry.
    std::optional<std::string> unusable_group;

    bool usable() const { return !unusable_group.has_value(); }
};

// `shipped` absent: rule sets are not checked against the resource folder.
CheckedConditions check_rule_conditions(const std::vector<std::string>& domain, const std::vector<std::string>& ip,
                                        const std::optional<std::string>& port,
                                        const std::optional<std::string>& network, const ShippedRuleSets* shipped);

// The reason given for a rule dropped as a whole: "no usable <group> condition".
std::string unusable_rule_reason(const std::string& group);

// A dropped entry or rule, for the trace and the command that prints the
// configuration: a document rule by its id, a compiled rule by its position
// (from 1). A rule dropped as a whole has no entry.
struct RuleDrop {
    std::optional<std::string> rule_id;
    std::optional<std::size_t> position;
    std::string entry;
    std::string reason;

    bool operator==(const RuleDrop&) const = default;
    // rule "id": "entry": reason / compiled rule 3: reason
    std::string describe() const;
    json::Value to_value() const;
};

// Appends the drops of one rule: its entries, then the rule itself when unusable.
void append_rule_drops(std::vector<RuleDrop>& out, const CheckedConditions& checked,
                       std::optional<std::string> rule_id, std::optional<std::size_t> position);

}  // namespace pyrrox::routing_rules
