// Predicates over program selectors: the flows the kernel rejects ("blocked")
// and the flows it sends through the node ("proxy"), each turned into one
// kernel headless rule.
#pragma once

#include <vector>

#include "foundation/json/value.h"
#include "services/program_routing/program_rules.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

struct Predicate {
    enum class Op { False, True, Atom, Not, And, Or };
    Op op = Op::False;
    json::Value atom;              // Atom: a kernel headless rule object
    std::vector<Predicate> parts;  // Not: one; And, Or: the members

    static Predicate never() { return {Op::False, {}, {}}; }
    static Predicate always() { return {Op::True, {}, {}}; }
    static Predicate of_atom(json::Value rule) { return {Op::Atom, std::move(rule), {}}; }
    static Predicate negation(Predicate inner) { return {Op::Not, {}, {std::move(inner)}}; }
    static Predicate all(std::vector<Predicate> parts) { return {Op::And, {}, std::move(parts)}; }
    static Predicate any(std::vector<Predicate> parts) { return {Op::Or, {}, std::move(parts)}; }
    // The atom that matches one network: "tcp" or "udp".
    static Predicate network(std::string_view word) { return of_atom({{"network", word}}); }

    bool operator==(const Predicate&) const = default;
};

// One kernel headless rule: logical rules for and/or/not, the atom itself, and
// fixed rules over "network" for the constants.
json::Value convert_predicate_to_kernel_rule(const Predicate& predicate);

struct ProgramPredicates {
    Predicate blocked;
    Predicate proxy;
};

// The blocked and proxy predicates of the settings for a node with or without
// UDP. Only settings without enabled rules can be compiled in this build; any
// enabled rule fails with "program routing rules are not available in this build".
Result<ProgramPredicates> compile_program_predicate(const ProgramRoutingSettings& settings, bool udp_supported);

}  // namespace pyrrox::program_routing
