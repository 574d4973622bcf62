// Predicates over kernel rules: the flows the kernel rejects ("blocked") and
// the flows it sends through the node ("proxy"), each a small boolean
// expression. Their stored form is what the publication journal keeps and, as
// compact text, the canonical key the normalisation sorts and merges by; each
// converts into one kernel headless rule and into a rule-set document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "vocabulary/result.h"

namespace pyrrox::program_routing {

struct Predicate {
    // Declaration order: the order the reader's unknown-variant text lists.
    enum class Op { False, True, Atom, Not, And, Or };
    Op op = Op::False;
    json::Value atom;              // Atom: normally a kernel headless rule object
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

    // The stored form, compact: {"op":...} or {"op":...,"args":...}.
    std::string serialize() const;
    void write(json::Writer& writer) const;
    // The stored form as written, or an array [name, args]; members in any
    // order, unknown members skipped, "op" or "args" twice refused, nothing
    // but white space after it. Nesting is counted from the top of the text,
    // at most 127 levels.
    static Result<Predicate> deserialize(std::string_view text);
    // Reading inside a larger document (the reader stands before the value).
    static json::Read<Predicate> read_from(json::TextReader& reader);
};

// The predicate as a record field kind (the journal's slots and contents).
struct PredicateKind {
    using type = Predicate;
    static json::Read<type> from_value(const json::Value& value);
    static json::Read<type> read(json::TextReader& reader) { return Predicate::read_from(reader); }
    static void write(json::Writer& writer, const type& predicate) { predicate.write(writer); }
    static json::Read<json::Value> to_value(const type& predicate);
};

// One kernel headless rule: logical rules for and/or/not, the atom itself, and
// fixed rules over "network" for the constants.
json::Value convert_predicate_to_kernel_rule(const Predicate& predicate);

// The rule-set document the kernel loads: {"rules":[<rule>],"version":5},
// compact. Its SHA-256 is a slot's body hash.
std::string encode_rule_source(const Predicate& predicate);

// --- Normalisation -------------------------------------------------------
// Every combination the compiler makes is built here in one canonical form:
// junctions flattened, constants folded, duplicates merged, members sorted by
// their stored text, complementary pairs and absorbed members removed. Equal
// combinations of equal members give byte-identical stored forms whatever the
// order of the operands.

// The stored form's compact text.
std::string predicate_key(const Predicate& predicate);
// false <-> true, not X -> X, anything else P -> not P.
Predicate negate_predicate(Predicate predicate);
// `mode` is Op::And or Op::Or.
Predicate build_junction(Predicate::Op mode, std::vector<Predicate> operands);
inline Predicate any_of(std::vector<Predicate> operands) {
    return build_junction(Predicate::Op::Or, std::move(operands));
}
inline Predicate all_of(std::vector<Predicate> operands) {
    return build_junction(Predicate::Op::And, std::move(operands));
}

}  // namespace pyrrox::program_routing
