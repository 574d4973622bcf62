// The predicate compiler: a rule set as the content a kernel enforces, the
// blocked predicate (flows it rejects), the proxy predicate (flows it sends
// through the node) and a hash over both; every other flow goes direct.
#pragma once

#include <string>

#include "foundation/json/record.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/program_routing/rules/predicate.h"
#include "services/program_routing/rules/program_rules.h"

namespace pyrrox::program_routing {

struct Content : json::RecordForms<Content> {
    std::string hash;  // SHA-256 of "[<blocked>,<proxy>]" in stored form
    Predicate blocked;
    Predicate proxy;

    bool operator==(const Content&) const = default;
    // Kept as "blocked", "proxy", "hash".
    static const json::RecordSchema<Content>& schema();
};

// The regular expression of a selector's process atom, case-insensitive over
// the whole process path: the path itself, any executable at any depth below
// a directory, or the name alone or after any folder. Trailing backslashes of
// the value are dropped and .+*?()|[]{}^$\ escaped.
std::string program_atom_regex(const RuleSelector& selector);

// The content of a rule set for a node with or without UDP; it does not look
// at `enabled` (the callers switch the kernel's mode for that). An executable
// path decides before any directory, the deepest directory holding an
// executable before those that enclose it, and a process name only for
// executables no path or directory covers; "direct" selectors enter no match
// but shield their executables. Without UDP, UDP the rules would proxy is
// rejected and the proxy set holds TCP only.
Content compile_program_predicate(const ProgramRoutingSettings& settings, bool udp_supported);

}  // namespace pyrrox::program_routing
