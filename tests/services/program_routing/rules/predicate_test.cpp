// Predicates: the stored form and its reader, the normal form of junctions,
// the kernel rule and the rule-set document.
#include "services/program_routing/rules/predicate.h"

#include <gtest/gtest.h>

namespace pyrrox::program_routing {
namespace {

// The expected text shows how each variant is spelt for the kernel. Neither constant has a literal
// of its own: never() becomes "tcp and not tcp", which nothing can satisfy, and always() lists the
// three networks. A negated atom is wrapped in a one-rule logical "and" that carries the invert
// flag, so the atom's own object stays unchanged.
TEST(Predicates, KernelRulesOfEveryVariant) {
    // Escapes stack up here: the C++ literal holds the regex (?i)^C:\\a\.exe$, and the JSON text
    // doubles each backslash again, hence the four before "a" in the raw strings below.
    auto atom = Predicate::of_atom({{"process_path_regex", {"(?i)^C:\\\\a\\.exe$"}}});
    const std::vector<std::pair<Predicate, std::string>> cases{
        {Predicate::never(),
         R"({"mode":"and","rules":[{"network":"tcp"},{"invert":true,"network":"tcp"}],"type":"logical"})"},
        {Predicate::always(), R"({"network":["tcp","udp","icmp"]})"},
        {atom, R"({"process_path_regex":["(?i)^C:\\\\a\\.exe$"]})"},
        {Predicate::negation(atom),
         R"({"invert":true,"mode":"and","rules":[{"process_path_regex":["(?i)^C:\\\\a\\.exe$"]}],"type":"logical"})"},
        {Predicate::all({atom, Predicate::network("udp")}),
         R"({"mode":"and","rules":[{"process_path_regex":["(?i)^C:\\\\a\\.exe$"]},{"network":"udp"}],"type":"logical"})"},
        {Predicate::any({Predicate::never(), Predicate::always()}),
         R"({"mode":"or","rules":[{"mode":"and","rules":[{"network":"tcp"},{"invert":true,"network":"tcp"}],"type":"logical"},{"network":["tcp","udp","icmp"]}],"type":"logical"})"},
    };
    // The comparison is of whole text, so spacing and member order count: the members come out in
    // alphabetical order, "invert" before "mode" before "rules" before "type".
    for (const auto& [predicate, kernel] : cases) EXPECT_EQ(convert_predicate_to_kernel_rule(predicate).dump(), kernel);
}

// A, B and C differ only in the regex text, so their keys sort in the order a, b, c. The
// normal-form cases below depend on that order; changing these strings can change which operand
// has to come first.
Predicate A() { return Predicate::of_atom({{"process_path_regex", {"a"}}}); }
Predicate B() { return Predicate::of_atom({{"process_path_regex", {"b"}}}); }
Predicate C() { return Predicate::of_atom({{"process_path_regex", {"c"}}}); }

TEST(Predicates, StoredFormRoundTripsAndKeepsOpBeforeArgs) {
    // One tree holds all six operations. The atom with a null payload is there because it must
    // still write "args":null, whereas "true" and "false" write no args at all.
    Predicate nested = Predicate::any({Predicate::negation(A()), Predicate::all({B(), Predicate::always()}),
                                       Predicate::never(), Predicate::of_atom(nullptr)});
    const std::string text = nested.serialize();
    EXPECT_EQ(text, R"({"op":"or","args":[{"op":"not","args":{"op":"atom","args":{"process_path_regex":["a"]}}},)"
                    R"({"op":"and","args":[{"op":"atom","args":{"process_path_regex":["b"]}},{"op":"true"}]},)"
                    R"({"op":"false"},{"op":"atom","args":null}]})");
    // Reading back has to give an equal tree, not just an accepted one, so operand order and the
    // null payload must survive the trip.
    auto back = Predicate::deserialize(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, nested);
}

TEST(Predicates, ReaderAcceptsTheStoredShapesAndRefusesTheRest) {
    // The reader takes more shapes than the writer produces: members in either order, an unknown
    // member such as "comment" skipped whatever it holds, null args on a constant, blanks around
    // the document, and a two-element array of op and args. Double negation is kept as read, not
    // cancelled.
    const std::vector<std::pair<std::string, Predicate>> accepted{
        {R"({"op":"true"})", Predicate::always()},
        {R"({"op":"true","args":null})", Predicate::always()},
        {R"({"args":[{"op":"false"}],"op":"and"})", Predicate::all({Predicate::never()})},
        {R"({"args":{"op":"not","args":{"op":"true"}},"comment":[1,{"x":2}],"op":"not"})",
         Predicate::negation(Predicate::negation(Predicate::always()))},
        {R"({"op":"or","args":[]})", Predicate::any({})},
        {R"(["not",{"op":"false"}])", Predicate::negation(Predicate::never())},
        {R"(["false",null])", Predicate::never()},
        {R"( {"op":"atom","args":{"network":"tcp"}} )", Predicate::network("tcp")},
    };
    for (const auto& [text, expected] : accepted) {
        auto out = Predicate::deserialize(text);
        ASSERT_TRUE(out) << text << ": " << out.error();
        EXPECT_EQ(*out, expected) << text;
    }
    // Each text is paired with a fragment to be found somewhere in the error, not with the whole
    // message. A repeated member is refused even when both values agree, as with "op":"not" twice.
    // The array form needs exactly two elements, so ["true"] fails although {"op":"true"} is
    // accepted, and the variant name is case-exact.
    const std::vector<std::pair<std::string, std::string>> refused{
        {R"({"op":"true","args":0})", ""},
        {R"({"args":{"network":"tcp"}})", "missing field `op`"},
        {R"({"op":"atom"})", "missing field `args`"},
        {R"({"op":"not","op":"not","args":{"op":"true"}})", "duplicate field `op`"},
        {R"({"op":"atom","args":1,"args":2})", "duplicate field `args`"},
        {R"({"args":1,"op":"atom","args":2})", "duplicate field `args`"},
        {R"({"op":"xor","args":[]})",
         "unknown variant `xor`, expected one of `false`, `true`, `atom`, `not`, `and`, `or`"},
        {R"({"op":"True"})", "unknown variant `True`"},
        {R"({"op":1})", ""},
        {R"(["not"])", "invalid length 1"},
        {R"(["true",null,null])", ""},
        {R"(["true"])", "invalid length 1"},
        {R"(["true",0])", ""},
        {R"("true")", ""},
        {R"({"op":"and","args":{"op":"true"}})", ""},
        {R"({"op":"true"} x)", "trailing characters"},
        {R"({"args":[{"op":"and","args":[{"op":"t"}]}],"op":"or"})", "unknown variant `t`"},
    };
    for (const auto& [text, part] : refused) {
        auto out = Predicate::deserialize(text);
        ASSERT_FALSE(out) << text;
        EXPECT_NE(out.error().find(part), std::string::npos) << text << ": " << out.error();
    }
}

TEST(Predicates, NestingIsCountedFromTheTopOfTheDocument) {
    // Each "not" level is one object; the innermost "true" one more.
    auto nots = [](int levels) {
        // Predicate::negation adds a level on each call and simplifies nothing, so nots(n) is
        // written as n + 1 nested objects.
        Predicate p = Predicate::always();
        for (int i = 0; i < levels; ++i) p = Predicate::negation(std::move(p));
        return p;
    };
    EXPECT_TRUE(Predicate::deserialize(nots(126).serialize()));   // 127 levels
    EXPECT_FALSE(Predicate::deserialize(nots(127).serialize()));  // 128 levels: written, not read back
    // With "args" before "op" the count is the same.
    std::string text = R"({"op":"true"})";
    // 127 wrappers around the innermost object make 128 levels, one past the deepest document that
    // is read.
    for (int i = 0; i < 127; ++i) text = R"({"args":)" + text + R"(,"op":"not"})";
    EXPECT_FALSE(Predicate::deserialize(text));
}

TEST(Predicates, JunctionsComeOutInOneNormalForm) {
    using Op = Predicate::Op;
    auto key = [](const Predicate& p) { return predicate_key(p); };
    const Predicate notA = Predicate::negation(A());
    // The operands go through build_junction, while the expected tree is put together directly, so
    // it has to be written with its operands already in key order.
    struct Case {
        Op mode;
        std::vector<Predicate> operands;
        Predicate expected;
    };
    // The cases cover the empty junction (always for "and", never for "or"), a single operand
    // returned bare, nested junctions of the same mode flattened, operands sorted and repeats
    // dropped, constants absorbed or deciding the result, and an operand meeting its own negation.
    // Absorption also applies: A and (A or B) gives A. C and (A or B) stays as it is, because
    // nothing is distributed.
    const std::vector<Case> cases{
        {Op::And, {}, Predicate::always()},
        {Op::Or, {}, Predicate::never()},
        {Op::Or, {B()}, B()},
        {Op::And, {C(), Predicate::all({B(), A()})}, Predicate::all({A(), B(), C()})},
        {Op::Or, {A(), A()}, A()},
        {Op::And, {A(), Predicate::never(), B()}, Predicate::never()},
        {Op::Or, {A(), Predicate::always()}, Predicate::always()},
        {Op::And, {Predicate::always(), A()}, A()},
        {Op::And, {A(), notA}, Predicate::never()},
        {Op::Or, {notA, A()}, Predicate::always()},
        {Op::And, {A(), Predicate::any({A(), B()})}, A()},
        {Op::Or, {A(), Predicate::all({B(), A()})}, A()},
        {Op::And, {C(), Predicate::any({A(), B()})}, Predicate::all({C(), Predicate::any({A(), B()})})},
        {Op::Or, {C(), Predicate::any({B(), Predicate::any({A()})})}, Predicate::any({A(), B(), C()})},
        // Keys order by variant name first: "and" < "atom" < "not" < "or".
        {Op::Or,
         {Predicate::any({}), notA, Predicate::all({B(), C()}), Predicate::network("tcp")},
         Predicate::any({Predicate::all({B(), C()}), Predicate::network("tcp"), notA})},
    };
    for (const auto& c : cases) {
        std::string operands;
        for (const auto& o : c.operands) operands += key(o) + " ";
        EXPECT_EQ(key(build_junction(c.mode, c.operands)), key(c.expected)) << operands;
    }
    // Two rules that list the same alternatives in a different order must end with the same key.
    EXPECT_EQ(key(any_of({B(), A()})), key(any_of({A(), B()})));
    // Unlike Predicate::negation, negate_predicate takes an existing "not" off and swaps the
    // constants; it wraps only when neither applies.
    EXPECT_EQ(negate_predicate(notA), A());
    EXPECT_EQ(negate_predicate(Predicate::never()), Predicate::always());
    EXPECT_EQ(negate_predicate(A()), notA);
}

// The document is the kernel rule from the first test placed as the single entry of "rules",
// beside the version number.
TEST(Predicates, RuleSetDocument) {
    EXPECT_EQ(encode_rule_source(Predicate::always()), R"({"rules":[{"network":["tcp","udp","icmp"]}],"version":5})");
    EXPECT_EQ(encode_rule_source(Predicate::negation(A())),
              R"({"rules":[{"invert":true,"mode":"and","rules":[{"process_path_regex":["a"]}],"type":"logical"}],)"
              R"("version":5})");
}

}  // namespace
}  // namespace pyrrox::program_routing
