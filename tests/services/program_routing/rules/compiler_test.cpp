// The compiler judged by what it does to flows: a small evaluator runs the
// blocked and proxy predicates over process paths the way the kernel would.
// And the publication pieces: stages and slots.
#include "services/program_routing/rules/compiler.h"

#include <regex>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "services/program_routing/rules/publication.h"
#include "support/fake_time.h"
#include "services/program_routing/rules/rule_shorthands.h"

namespace pyrrox::program_routing {
namespace {

using namespace rule_shorthands;


// Builds an enabled rule with an id that no other rule in this process has. Two equal rule lists
// therefore differ in their ids, which the comparison of reordered settings below relies on.
ProgramRule rule(ProgramMatchKind kind, std::string value, ProgramRuleAction action) {
    static int next = 0;
    ProgramRule r;
    r.id = std::to_string(++next);
    r.enabled = true;
    r.match_kind = kind;
    r.match_value = std::move(value);
    r.action = action;
    return r;
}

// A kernel's reading of the atoms the compiler makes: process path regexes
// ("(?i)" as a case-insensitive match) and networks.
bool matches(const Predicate& p, const std::string& path, const std::string& network) {
    // Walks the predicate tree recursively. An And without parts holds and an Or without parts
    // does not, and a Not looks at its first part only.
    switch (p.op) {
        case Predicate::Op::False:
            return false;
        case Predicate::Op::True:
            return true;
        case Predicate::Op::Not:
            return !matches(p.parts.front(), path, network);
        case Predicate::Op::And:
            for (const auto& part : p.parts) {
                if (!matches(part, path, network)) return false;
            }
            return true;
        case Predicate::Op::Or:
            for (const auto& part : p.parts) {
                if (matches(part, path, network)) return true;
            }
            return false;
        case Predicate::Op::Atom:
            // An atom is either about the network or about the path; one that names a network is
            // settled here and its path is not looked at.
            if (p.atom.contains("network")) return p.atom["network"] == network;
            for (const auto& text : p.atom["process_path_regex"]) {
                std::string pattern = text.get<std::string>();
                // std::regex has no "(?i)" syntax, so the prefix is required here, cut off as 4
                // characters below and replaced by the icase flag. A pattern without it would lose
                // its own first 4 characters.
                EXPECT_EQ(pattern.rfind("(?i)", 0), 0u) << pattern;
                // A search is enough because the patterns carry their own ^ and $ anchors. Several
                // regexes in one atom are alternatives.
                if (std::regex_search(path, std::regex(pattern.substr(4), std::regex::icase))) return true;
            }
            return false;
    }
    return false;
}

// Blocked is asked first, so a flow that both predicates cover is rejected. What neither covers
// goes direct.
std::string fate(const Content& content, const std::string& path, const std::string& network = "tcp") {
    if (matches(content.blocked, path, network)) return "reject";
    if (matches(content.proxy, path, network)) return "proxy";
    return "direct";
}

TEST(ProgramAtoms, RegexesEscapeTheValueAndMatchItsKind) {
    // Compares the regex text itself. The directory gives the same regex with and without its
    // trailing backslash. The optional group before a process name lets both a bare "tool.exe" and
    // a full path match, and characters such as ? and * are escaped, so they do not act as
    // wildcards.
    const std::vector<std::pair<RuleSelector, std::string>> cases{
        {{"1", R"(C:\Program Files (x86)\a.b.exe)", ExePath, Proxy}, R"((?i)^C:\\Program Files \(x86\)\\a\.b\.exe$)"},
        {{"1", R"(C:\Apps\)", ExeDir, Proxy}, R"((?i)^C:\\Apps\\.*\.exe$)"},
        {{"1", R"(C:\Apps)", ExeDir, Proxy}, R"((?i)^C:\\Apps\\.*\.exe$)"},
        {{"1", "a+b[1]{2}^$|?*.exe", ProcName, Proxy}, R"((?i)^(?:.*\\)?a\+b\[1\]\{2\}\^\$\|\?\*\.exe$)"},
        {{"1", "Ärger.exe", ProcName, Proxy}, R"((?i)^(?:.*\\)?Ärger\.exe$)"},
    };
    for (const auto& [selector, regex] : cases) EXPECT_EQ(program_atom_regex(selector), regex) << selector.value;
}

// Checks the outcome of whole rule lists through the evaluator, so the compiler may change the
// shape of its predicates as long as the flows end up in the same place.
TEST(ProgramCompiler, FlowsGoWhereTheMostSpecificSelectorSays) {
    struct Flow {
        std::string path, network, expected;
    };
    struct Case {
        std::string what;
        ProgramRoutingSettings settings;
        bool udp;
        std::vector<Flow> flows;
    };
    // An exact path beats a directory, a deeper directory beats the one around it, and a process
    // name counts only where neither applies: C:\Apps\tool.exe goes direct by its directory,
    // D:\tool.exe goes to the proxy by its name. C:\Apps.exe is not inside C:\Apps, since the
    // regex demands the separator. Without UDP only flows that would have been proxied are
    // rejected, so the unmatched C:\c.exe stays direct.
    const std::vector<Case> cases{
        {"a program inside a rejected directory",
         {true, Direct, {rule(ExeDir, R"(C:\Apps)", Reject), rule(ExePath, R"(C:\Apps\tool.exe)", Proxy)}},
         true,
         {{R"(C:\Apps\tool.exe)", "tcp", "proxy"},
          {R"(c:\apps\TOOL.EXE)", "udp", "proxy"},
          {R"(C:\Apps\sub\other.exe)", "tcp", "reject"},
          {R"(C:\Apps.exe)", "tcp", "direct"},
          {R"(D:\x.exe)", "tcp", "direct"}}},
        {"a direct directory inside a rejected one shields its programs",
         {true, Proxy, {rule(ExeDir, R"(C:\Apps)", Reject), rule(ExeDir, R"(C:\Apps\Safe)", Direct)}},
         true,
         {{R"(C:\Apps\Safe\a.exe)", "tcp", "direct"},
          {R"(C:\Apps\Safe\deep\a.exe)", "tcp", "direct"},
          {R"(C:\Apps\a.exe)", "tcp", "reject"},
          {R"(D:\a.exe)", "tcp", "proxy"}}},
        {"a process name decides only where no path or directory does",
         {true, Direct, {rule(ProcName, "tool.exe", Proxy), rule(ExeDir, R"(C:\Apps)", Direct)}},
         true,
         {{R"(C:\Apps\tool.exe)", "tcp", "direct"}, {R"(D:\tool.exe)", "tcp", "proxy"}, {"tool.exe", "tcp", "proxy"}}},
        {"the node carries no UDP: what would be proxied over UDP is rejected",
         {true, Direct, {rule(ExePath, R"(C:\a.exe)", Proxy), rule(ExePath, R"(C:\b.exe)", Reject)}},
         false,
         {{R"(C:\a.exe)", "tcp", "proxy"},
          {R"(C:\a.exe)", "udp", "reject"},
          {R"(C:\b.exe)", "tcp", "reject"},
          {R"(C:\c.exe)", "udp", "direct"}}},
        {"no enabled rules, unmatched proxy, no UDP",
         {true, Proxy, {}},
         false,
         {{R"(C:\a.exe)", "tcp", "proxy"}, {R"(C:\a.exe)", "udp", "reject"}}},
    };
    for (const auto& c : cases) {
        Content content = compile_program_predicate(c.settings, c.udp);
        for (const auto& flow : c.flows) {
            EXPECT_EQ(fate(content, flow.path, flow.network), flow.expected)
                << c.what << ": " << flow.path << " " << flow.network;
        }
    }
}

// Without an active selector the predicates must shrink to constants or a plain network test. Only
// an unmatched action of Proxy on a node without UDP needs both: UDP is blocked, TCP is proxied.
TEST(ProgramCompiler, ConstantsForSettingsWithoutSelectors) {
    struct Case {
        ProgramRuleAction unmatched;
        bool udp;
        Predicate blocked, proxy;
    };
    const std::vector<Case> cases{
        {Direct, true, Predicate::never(), Predicate::never()},
        {Direct, false, Predicate::never(), Predicate::never()},
        {Proxy, true, Predicate::never(), Predicate::always()},
        {Proxy, false, Predicate::network("udp"), Predicate::network("tcp")},
    };
    for (const auto& c : cases) {
        // A disabled rule is put in on purpose: if the compiler took it into account, its path
        // would appear in the predicates and the comparisons below would fail.
        ProgramRule off = rule(ExePath, R"(C:\a.exe)", Proxy);
        off.enabled = false;
        Content content = compile_program_predicate({true, c.unmatched, {off}}, c.udp);
        EXPECT_EQ(content.blocked, c.blocked);
        EXPECT_EQ(content.proxy, c.proxy);
        // The hash covers the keys of both predicates as an array, blocked first, so the order of
        // the two is part of it.
        EXPECT_EQ(content.hash,
                  sha256_hex("[" + predicate_key(content.blocked) + "," + predicate_key(content.proxy) + "]"));
    }
}

// Pins the encoded rule sets to the letter. The expected text is put together from the smallest
// parts upwards, so each part can be read by itself.
TEST(ProgramCompiler, RuleSetDocumentsOfAMixedPolicy) {
    ProgramRoutingSettings settings{
        true,
        Direct,
        {rule(ExeDir, R"(C:\Apps)", Reject), rule(ExePath, R"(C:\Apps\tool.exe)", Proxy), rule(ProcName, "game.exe", Proxy)}};
    Content content = compile_program_predicate(settings, false);
    // Escaped twice: the regex writes one path separator as two backslashes, and JSON doubles each
    // of them, which makes four in the raw string.
    const std::string path = R"({"process_path_regex":["(?i)^C:\\\\Apps\\\\tool\\.exe$"]})";
    const std::string dir = R"({"process_path_regex":["(?i)^C:\\\\Apps\\\\.*\\.exe$"]})";
    const std::string name = R"({"process_path_regex":["(?i)^(?:.*\\\\)?game\\.exe$"]})";
    // Members in the order of their stored text: "and" < "atom" < "not" < "or", then the atom's own text.
    // game.exe where neither the path nor the directory selector covers it
    const std::string name_alone = R"({"mode":"and","rules":[)" + name +
                                   R"(,{"invert":true,"mode":"and","rules":[{"mode":"or","rules":[)" + dir + "," +
                                   path + R"(],"type":"logical"}],"type":"logical"}],"type":"logical"})";
    // Everything that would go to the proxy if the network did not matter. With UDP off, the proxy
    // set joins it with tcp and the blocked set with udp, so the two sets split the same flows
    // between them.
    const std::string proxied = R"({"mode":"or","rules":[)" + name_alone + "," + path + R"(],"type":"logical"})";
    // proxy: (tool.exe or game.exe alone) and tcp
    const std::string proxy_rule = R"({"mode":"and","rules":[{"network":"tcp"},)" + proxied + R"(],"type":"logical"})";
    // The predicate becomes the only member of "rules", even when it is a logical rule with
    // members of its own.
    EXPECT_EQ(encode_rule_source(content.proxy), R"({"rules":[)" + proxy_rule + R"(],"version":5})");
    // blocked: (udp and what would be proxied) or (Apps and not tool.exe)
    const std::string blocked_rule = R"({"mode":"or","rules":[{"mode":"and","rules":[{"network":"udp"},)" + proxied +
                                     R"(],"type":"logical"},{"mode":"and","rules":[)" + dir +
                                     R"(,{"invert":true,"mode":"and","rules":[)" + path +
                                     R"(],"type":"logical"}],"type":"logical"}],"type":"logical"})";
    EXPECT_EQ(encode_rule_source(content.blocked), R"({"rules":[)" + blocked_rule + R"(],"version":5})");

    // The same rules in another order, with a directory written with a trailing backslash, compile alike.
    ProgramRoutingSettings reordered{
        true,
        Direct,
        {rule(ProcName, "game.exe", Proxy), rule(ExePath, R"(C:\Apps\tool.exe)", Proxy), rule(ExeDir, R"(C:\Apps\)", Reject)}};
    // These rules have new ids as well as another order, so an equal hash shows that neither has
    // any influence on the content.
    Content again = compile_program_predicate(reordered, false);
    EXPECT_EQ(again.hash, content.hash);
    EXPECT_EQ(again, content);
    // A stored content must come back equal, hash included.
    auto back = Content::deserialize(content.serialize());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, content);
}

// The two predicates are published one after the other, so a change passes through intermediate
// states. Three stages bridge it: blocked, then proxy, then blocked again.
TEST(ProgramPublication, StagesNeverLetAFlowEscape) {
    Content published = compile_program_predicate({true, Direct, {rule(ExePath, R"(C:\a.exe)", Proxy)}}, true);
    Content next = compile_program_predicate({true, Direct, {rule(ExePath, R"(C:\a.exe)", Reject)}}, true);
    auto stages = combine_content_predicates(published.blocked, published.proxy, next);
    EXPECT_EQ(stages[0].slot, SlotName::Blocked);
    EXPECT_EQ(stages[1].slot, SlotName::Proxy);
    EXPECT_EQ(stages[2].slot, SlotName::Blocked);
    // a.exe moves from proxied to rejected: after each stage it is one of the two, never direct.
    Content state = published;
    for (const auto& stage : stages) {
        (stage.slot == SlotName::Blocked ? state.blocked : state.proxy) = stage.predicate;
        // If the proxy set dropped a.exe before the blocked set held it, the flow would match
        // neither and go direct for a while. The first stage has to prevent that.
        EXPECT_NE(fate(state, R"(C:\a.exe)"), "direct");
    }
    // After the last stage only the new content counts.
    EXPECT_EQ(fate(state, R"(C:\a.exe)"), "reject");

    // Nothing changes: every stage equals what is published.
    auto same = combine_content_predicates(published.blocked, published.proxy, published);
    EXPECT_EQ(same[0].predicate, published.blocked);
    EXPECT_EQ(same[1].predicate, published.proxy);
    EXPECT_EQ(same[2].predicate, published.blocked);
}

TEST(ProgramPublication, SlotsCarryAFreshTagEveryTime) {
    // A fake clock makes the publication time below a fixed value.
    testing::FakeTime time;
    const std::string instance = "6f1d3c62-3f0e-4b8a-9d51-0c2f7a1e9b44";
    const Predicate predicate = compile_program_predicate({true, Proxy, {}}, false).proxy;
    auto first = build_publication_slot(instance, SlotName::Proxy, predicate, time);
    auto second = build_publication_slot(instance, SlotName::Proxy, predicate, time);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // The hash is taken over the encoded rule source, so it depends on the predicate alone and is
    // the same for both slots.
    EXPECT_EQ(first->body_hash, sha256_hex(encode_rule_source(predicate)));
    EXPECT_EQ(first->body_hash, second->body_hash);
    // Equal bodies still get different tags, so a tag stands for one publication and not just for
    // its content.
    EXPECT_NE(first->etag, second->etag);
    // The tag is quoted and made of the instance, a letter for the slot, a random version 4 UUID
    // and the hash of the body.
    EXPECT_TRUE(std::regex_match(first->etag, std::regex("\"" + instance +
                                                         "-P-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                         "[0-9a-f]{12}-" +
                                                         first->body_hash + "\"")))
        << first->etag;
    EXPECT_EQ(first->published_at, "2025-03-04T05:06:07+00:00");
    // A new slot starts as neither offered nor acknowledged.
    EXPECT_FALSE(first->offered);
    EXPECT_FALSE(first->acknowledged);
    EXPECT_EQ(first->predicate, predicate);
    auto back = Slot::deserialize(first->serialize());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *first);

    // Random bits are set to version 4, variant 10, whatever the source gives.
    auto fixed = [](std::size_t count) -> Result<std::string> { return std::string(count, '\xff'); };
    // With every random byte at ff, the byte with the version becomes 4f and the one with the
    // variant bf, which gives the groups 4fff and bfff; all other bits stay as they came.
    auto all_ones = build_publication_slot(instance, SlotName::Blocked, predicate, time, fixed);
    ASSERT_TRUE(all_ones);
    EXPECT_NE(all_ones->etag.find("-B-ffffffff-ffff-4fff-bfff-ffffffffffff-"), std::string::npos) << all_ones->etag;

    auto broken = [](std::size_t) -> Result<std::string> { return fail(Errc::unavailable, "no entropy", 5); };
    // When the random source fails, no slot is built, and the caller gets the source's own code
    // and message.
    auto refused = build_publication_slot(instance, SlotName::Blocked, predicate, time, broken);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.failure().os_code, 5);
    EXPECT_NE(refused.error().find("no entropy"), std::string::npos);
}

}  // namespace
}  // namespace pyrrox::program_routing
