// Rule selectors and the policy hash: what routes the same hashes the same.
#include "services/program_routing/rules/policy_hash.h"

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "services/program_routing/rules/rule_shorthands.h"

namespace pyrrox::program_routing {
namespace {

using namespace rule_shorthands;

ProgramRule rule(std::string id, ProgramMatchKind kind, std::string value, ProgramRuleAction action,
                 std::vector<std::string> related = {}) {
    ProgramRule r;
    r.id = std::move(id);
    r.enabled = true;
    r.display_name = "title of " + r.id;
    r.match_kind = kind;
    r.match_value = std::move(value);
    r.related_executables = std::move(related);
    r.action = action;
    return r;
}


std::vector<std::pair<ProgramMatchKind, std::string>> kinds_and_values(const std::vector<RuleSelector>& selectors) {
    std::vector<std::pair<ProgramMatchKind, std::string>> out;
    for (const auto& s : selectors) out.emplace_back(s.kind, s.value);
    return out;
}

TEST(RuleSelectors, OrderedByKindDepthAndTextAndMergedByKey) {
    auto ordered = collect_rule_selectors({rule("1", ProcName, "tool.exe", Proxy), rule("2", ExeDir, R"(C:\Apps)", Reject),
                                           rule("3", ExeDir, R"(C:\Apps\Sub)", Direct),
                                           rule("4", ExePath, R"(C:\Apps\tool.exe)", Proxy)});
    EXPECT_EQ(kinds_and_values(ordered),
              (std::vector<std::pair<ProgramMatchKind, std::string>>{
                  {ExePath, R"(C:\Apps\tool.exe)"}, {ExeDir, R"(C:\Apps\Sub)"}, {ExeDir, R"(C:\Apps)"}, {ProcName, "tool.exe"}}));

    // Related executables inside a directory rule's own directory give none.
    auto directory = collect_rule_selectors({rule("d", ExeDir, R"(C:\Apps)", Proxy, {R"(C:\Apps\a.exe)", R"(D:\b.exe)"})});
    EXPECT_EQ(kinds_and_values(directory),
              (std::vector<std::pair<ProgramMatchKind, std::string>>{{ExePath, R"(D:\b.exe)"}, {ExeDir, R"(C:\Apps)"}}));
    auto path =
        collect_rule_selectors({rule("p", ExePath, R"(C:\Apps\x.exe)", Proxy, {R"(C:\Apps\a.exe)", R"(D:\b.exe)"})});
    EXPECT_EQ(path.size(), 3u);

    // Equal keys merge: the later rule supplies id, text and action; disabled rules give nothing.
    ProgramRule off = rule("off", ProcName, "other.exe", Reject);
    off.enabled = false;
    auto merged = collect_rule_selectors({rule("a", ExePath, R"(C:\X\a.exe)", Proxy), off,
                                          rule("b", ExePath, R"(c:\x\A.EXE)", Reject, {R"(D:\b.exe)"}),
                                          rule("c", ExePath, R"(D:\b.exe)", Direct)});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], (RuleSelector{"b", R"(c:\x\A.EXE)", ExePath, Reject}));
    EXPECT_EQ(merged[1], (RuleSelector{"c", R"(D:\b.exe)", ExePath, Direct}));
}

TEST(PolicyHash, DocumentAndWhatDoesNotChangeIt) {
    ProgramRoutingSettings settings{
        true, Proxy, {rule("1", ExeDir, R"(C:\Apps)", Reject), rule("2", ProcName, "Tool.exe", Direct)}};
    const std::string document = policy_document(settings);
    EXPECT_EQ(document, R"({"compiler":1,"enabled":true,"selectors":[{"action":"reject","kind":"executableDirectory",)"
                        R"("value":"c:\\apps"},{"action":"direct","kind":"processName","value":"tool.exe"}],)"
                        R"("unmatchedAction":"proxy"})");
    const std::string hash = compute_policy_hash(settings);
    EXPECT_EQ(hash, sha256_hex(document));

    // Ids, titles, title sources, primary executables, disabled rules, rule order and letter case do not count.
    ProgramRoutingSettings same = settings;
    std::swap(same.rules[0], same.rules[1]);
    same.rules[0].id = "other";
    same.rules[0].display_name = "renamed";
    same.rules[0].title_source = ProgramTitleSource::Custom;
    same.rules[1].primary_exe_path = R"(C:\Apps\x.exe)";
    same.rules[1].match_value = R"(c:\APPS)";
    ProgramRule off = rule("3", ExePath, R"(C:\off.exe)", Proxy);
    off.enabled = false;
    same.rules.push_back(off);
    EXPECT_EQ(compute_policy_hash(same), hash);

    // An action, a kind or the unmatched action does.
    ProgramRoutingSettings action = settings;
    action.rules[0].action = Proxy;
    ProgramRoutingSettings kind = settings;
    kind.rules[1].match_kind = ExePath;
    ProgramRoutingSettings unmatched = settings;
    unmatched.unmatched_action = Direct;
    for (const auto& other : {action, kind, unmatched}) EXPECT_NE(compute_policy_hash(other), hash);

    // Enabled without enabled rules: empty selectors, still the unmatched action.
    EXPECT_EQ(policy_document({true, Direct, {off}}),
              R"({"compiler":1,"enabled":true,"selectors":[],"unmatchedAction":"direct"})");
    // Disabled sets all hash alike.
    EXPECT_EQ(policy_document({false, Direct, {}}), R"({"compiler":1,"enabled":false})");
    EXPECT_EQ(compute_policy_hash({false, Proxy, settings.rules}), compute_policy_hash({false, Direct, {}}));
}

TEST(PolicyHash, LowercasingIsUnicodeWithTheFinalSigmaRule) {
    // A capital sigma ending a word lowers to the final form; followed by
    // case-ignorable characters and then a letter (".EXE") it is not final.
    auto value_of = [](ProgramMatchKind kind, std::string value) {
        auto document = json::Value::parse(policy_document({true, Direct, {rule("1", kind, std::move(value), Proxy)}}));
        return document["selectors"][0]["value"].get<std::string>();
    };
    EXPECT_EQ(value_of(ExeDir, "C:\\ΟΔΟΣ"), "c:\\οδος");            // ends in U+03C2
    EXPECT_EQ(value_of(ExeDir, "C:\\ΟΔΟΣ\\Sub"), "c:\\οδος\\sub");  // U+03C2 before the separator
    EXPECT_EQ(value_of(ProcName, "ΟΔΟΣ.EXE"), "οδοσ.exe");           // U+03C3
    EXPECT_EQ(value_of(ProcName, "ÄRGER.EXE"), "ärger.exe");
    EXPECT_NE(compute_policy_hash({true, Direct, {rule("1", ExeDir, "C:\\ΟΔΟΣ", Proxy)}}),
              compute_policy_hash({true, Direct, {rule("1", ExeDir, "C:\\οδοσ", Proxy)}}));
}

}  // namespace
}  // namespace pyrrox::program_routing
