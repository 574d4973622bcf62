// Predicates in kernel form, and the compiled predicates of settings without rules.
#include "services/program_routing/predicate.h"

#include <gtest/gtest.h>

namespace pyrrox::program_routing {
namespace {

TEST(Predicates, KernelRulesOfEveryVariant) {
    // The literal holds the regular expression (?i)^C:\\a\.exe$, which matches C:\a.exe in either
    // case. JSON escapes each backslash once more, so the expected texts below show four and two
    // of them.
    auto atom = Predicate::of_atom({{"process_path_regex", {"(?i)^C:\\\\a\\.exe$"}}});
    // The kernel form is compared as text, so key order and spacing count as well. Never is
    // written as a contradiction, tcp and not tcp; a negation is an inverted logical rule around
    // its operand; any keeps both operands even though one of them matches everything.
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
    for (const auto& [predicate, kernel] : cases) EXPECT_EQ(convert_predicate_to_kernel_rule(predicate).dump(), kernel);
}

TEST(Predicates, SettingsWithoutEnabledRulesCompileFromTheUnmatchedActionAndUdp) {
    struct Case {
        ProgramRuleAction unmatched;
        bool udp;
        Predicate blocked, proxy;
    };
    // Direct proxies nothing, so UDP support makes no difference. With Proxy and no UDP support,
    // always would send UDP to a proxy that cannot carry it, so UDP is blocked and the proxy
    // predicate narrows to TCP.
    const std::vector<Case> cases{
        {ProgramRuleAction::Direct, true, Predicate::never(), Predicate::never()},
        {ProgramRuleAction::Direct, false, Predicate::never(), Predicate::never()},
        {ProgramRuleAction::Proxy, true, Predicate::never(), Predicate::always()},
        {ProgramRuleAction::Proxy, false, Predicate::network("udp"), Predicate::network("tcp")},
    };
    for (const auto& c : cases) {
        // A default-constructed rule is disabled, so a non-empty rule list alone does not lead to
        // a refusal.
        ProgramRoutingSettings settings{true, c.unmatched, {ProgramRule{}}};  // one rule, switched off
        auto out = compile_program_predicate(settings, c.udp);
        ASSERT_TRUE(out) << out.error();
        EXPECT_EQ(out->blocked, c.blocked);
        EXPECT_EQ(out->proxy, c.proxy);
    }
    ProgramRoutingSettings enabled{true, ProgramRuleAction::Direct, {ProgramRule{}}};
    // The same single rule, now switched on, is enough for the compilation to be refused.
    enabled.rules[0].enabled = true;
    auto refused = compile_program_predicate(enabled, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "program routing rules are not available in this build");
}

}  // namespace
}  // namespace pyrrox::program_routing
