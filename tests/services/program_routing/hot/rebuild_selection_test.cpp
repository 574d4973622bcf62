// The rebuild selection: path matching and the selection as tables, the
// scope limit of paths that differ only in the case of letters outside
// ASCII, the recording in the journal of a temporary machine, and one
// selection step over stored frozen rule sets. Each test in a process of its
// own (one observation queue each).
#include "services/program_routing/hot/rebuild_selection.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/program_routing/rules/connections.h"
#include "services/program_routing/rules/policy_files.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"
#include "rule_change_journal.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::program_routing_hot {
namespace {

namespace code = program_rules_code;
using program_routing::ProgramMatchKind;
using program_routing::ProgramRule;
using runtime_state::ProgramPolicyTarget;
using Kind = ProgramMatchKind;
using Action = ProgramRuleAction;

RuleSelector selector_of(Kind kind, std::string value, std::string id = "r1", Action action = Action::Proxy) {
    return RuleSelector{std::move(id), std::move(value), kind, action};
}

std::string_view outcome_name(SelectorOutcome o) {
    switch (o) {
        case SelectorOutcome::matched: return "matched";
        case SelectorOutcome::unmatched: return "unmatched";
        case SelectorOutcome::undecidable: return "undecidable";
    }
    return "?";
}

TEST(PathMatching, ValueKindAndPathGiveMatchedUnmatchedOrUndecidable) {
    struct Row {
        std::string value;
        Kind kind;
        std::string path;
        std::string_view expected;
    };
    const std::vector<Row> rows = {
        {R"(c:\apps\tool\)", Kind::ExecutableDirectory, R"(C:\Apps\Tool\tool.exe)", "matched"},
        {R"(c:\apps\tool)", Kind::ExecutableDirectory, R"(C:\Apps\Toolbox\x.exe)", "unmatched"},
        {R"(c:\apps\tool)", Kind::ExecutableDirectory, R"(C:\Apps\Tool)", "unmatched"},
        {"tool.exe", Kind::ProcessName, R"(D:\x\TOOL.EXE)", "matched"},
        {"tool.exe", Kind::ExecutablePath, R"(D:\x\tool.exe)", "unmatched"},
        {R"(C:\Apps\tool.exe)", Kind::ExecutablePath, R"(c:\apps\TOOL.exe)", "matched"},
        // Cyrillic small pe in the value, capital Pe in the path.
        {R"(C:\Apps\пример.exe)", Kind::ExecutablePath, R"(C:\Apps\Пример.exe)", "undecidable"},
        {R"(c:\пример\)", Kind::ExecutableDirectory, R"(C:\Пример\a.exe)", "undecidable"},
        {"ПРИМЕР.EXE", Kind::ProcessName, R"(C:\x\пример.exe\)", "undecidable"},
        {R"(C:\Apps\пример.exe)", Kind::ExecutablePath, R"(C:\Apps\пример.exe)", "matched"},
        // A definite difference wins, before or after the undecidable pair.
        {R"(C:\Apps\пример.exe)", Kind::ExecutablePath, R"(D:\Apps\Пример.exe)", "unmatched"},
        {R"(C:\Apps\пример.exe)", Kind::ExecutablePath, R"(C:\Apps\Пример.exf)", "unmatched"},
        // Other character counts are different, never undecidable.
        {R"(C:\Apps\tool.ex)", Kind::ExecutablePath, R"(C:\Apps\tool.exe)", "unmatched"},
        {R"(C:\Straße.exe)", Kind::ExecutablePath, R"(C:\STRASSE.EXE)", "unmatched"},
        {R"(C:\пример.exe)", Kind::ExecutablePath, R"(C:\Пример.exe.)", "unmatched"},
        // Differing characters outside ASCII without case are different.
        {"C:\\a\u2014b.exe", Kind::ExecutablePath, "C:\\a\u2013b.exe", "unmatched"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value + " / " + row.path);
        const SelectorMatch m = match_program_selectors({selector_of(row.kind, row.value)}, row.path, Action::Direct);
        EXPECT_EQ(outcome_name(m.outcome), row.expected);
        EXPECT_EQ(m.rule_id.has_value(), row.expected == "matched");
    }
}

TEST(PathMatching, TheFirstSelectorThatDecidesEndsTheSearch) {
    const std::string path = R"(C:\Apps\Пример\tool.exe)";
    const auto undecided = selector_of(Kind::ExecutableDirectory, R"(C:\Apps\пример)", "r1", Action::Reject);
    const auto different = selector_of(Kind::ExecutablePath, R"(C:\Other\tool.exe)", "r2", Action::Reject);
    const auto matching = selector_of(Kind::ProcessName, "TOOL.exe", "r3", Action::Proxy);

    EXPECT_EQ(match_program_selectors({undecided, matching}, path, Action::Direct).outcome,
              SelectorOutcome::undecidable);
    const SelectorMatch second = match_program_selectors({different, matching}, path, Action::Direct);
    EXPECT_EQ(second.outcome, SelectorOutcome::matched);
    EXPECT_EQ(second.rule_id, "r3");
    EXPECT_EQ(second.action, Action::Proxy);
    const SelectorMatch none = match_program_selectors({different}, path, Action::Reject);
    EXPECT_EQ(none.outcome, SelectorOutcome::unmatched);
    EXPECT_EQ(none.action, Action::Reject);
    EXPECT_FALSE(none.rule_id);
}

struct SelectionRuleSpec {
    std::string id;
    Kind kind;
    std::string value;
    Action action;
};

ProgramRoutingSettings selection_settings(Action unmatched, const std::vector<SelectionRuleSpec>& specs) {
    ProgramRoutingSettings settings{true, unmatched, {}};
    for (const auto& spec : specs) {
        ProgramRule rule;
        rule.id = spec.id;
        rule.enabled = true;
        rule.match_kind = spec.kind;
        rule.match_value = spec.value;
        rule.action = spec.action;
        settings.rules.push_back(rule);
    }
    return settings;
}

FlowIdentity selection_flow(std::string id, std::string program, std::string network = "tcp") {
    return FlowIdentity{{}, std::move(id), std::move(program), "2025-03-04T05:06:07Z", std::move(network)};
}

TEST(RebuildSelection, OldAndNewActionsChangedIdsNetworkAndUdpSupport) {
    const std::string tool = R"(C:\Apps\tool.exe)";
    const auto path_rule = [&](std::string id, Action a) { return SelectionRuleSpec{std::move(id), Kind::ExecutablePath, tool, a}; };
    const SelectionRuleSpec folder{"r0", Kind::ExecutableDirectory, R"(C:\Apps)", Action::Direct};
    struct Row {
        std::string name;
        ProgramRoutingSettings before, after;
        std::vector<std::string> changed;
        std::string network;
        bool udp_supported;
        bool selected;
    };
    const std::vector<Row> rows = {
        {"UDP direct to proxy, no UDP through the proxy", selection_settings(Action::Direct, {path_rule("r1", Action::Direct)}),
         selection_settings(Action::Direct, {path_rule("r1", Action::Proxy)}), {"r1"}, "udp", false, true},
        {"UDP direct to proxy, UDP through the proxy", selection_settings(Action::Direct, {path_rule("r1", Action::Direct)}),
         selection_settings(Action::Direct, {path_rule("r1", Action::Proxy)}), {"r1"}, "udp", true, true},
        {"UDP unmatched under proxy to a changed reject, UDP carried", selection_settings(Action::Proxy, {}),
         selection_settings(Action::Proxy, {path_rule("r1", Action::Reject)}), {"r1"}, "udp", true, true},
        {"UDP unmatched under proxy to a changed reject, UDP not carried", selection_settings(Action::Proxy, {}),
         selection_settings(Action::Proxy, {path_rule("r1", Action::Reject)}), {"r1"}, "udp", false, false},
        {"the network in capitals is UDP too", selection_settings(Action::Proxy, {}),
         selection_settings(Action::Proxy, {path_rule("r1", Action::Reject)}), {"r1"}, "UDP", false, false},
        {"TCP unmatched under proxy to a changed reject", selection_settings(Action::Proxy, {}),
         selection_settings(Action::Proxy, {path_rule("r1", Action::Reject)}), {"r1"}, "tcp", false, true},
        {"an unchanged rule before, a changed one after", selection_settings(Action::Reject, {folder}),
         selection_settings(Action::Reject, {folder, path_rule("r1", Action::Proxy)}), {"r1"}, "tcp", false, true},
        {"the same action before and after", selection_settings(Action::Reject, {folder}),
         selection_settings(Action::Reject, {folder, path_rule("r1", Action::Direct)}), {"r1"}, "tcp", false, false},
        {"no changed ids", selection_settings(Action::Direct, {path_rule("r1", Action::Direct)}),
         selection_settings(Action::Direct, {path_rule("r1", Action::Proxy)}), {}, "tcp", false, false},
        {"the deciding rule is not among the changed", selection_settings(Action::Direct, {path_rule("r1", Action::Direct)}),
         selection_settings(Action::Direct, {path_rule("r1", Action::Proxy)}), {"r2"}, "tcp", false, false},
        {"the unmatched action alone", selection_settings(Action::Direct, {}), selection_settings(Action::Proxy, {}), {},
         "tcp", false, false},
        {"the unmatched action beside a changed rule of another program",
         selection_settings(Action::Direct, {{"r2", Kind::ProcessName, "other.exe", Action::Direct}}),
         selection_settings(Action::Proxy, {{"r2", Kind::ProcessName, "other.exe", Action::Reject}}), {"r2"}, "tcp",
         false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<FlowIdentity> frozen = {selection_flow("f1", tool, row.network),
                                                  selection_flow("f2", R"(D:\Else\else.exe)", row.network)};
        const auto selected = select_rebuild_flows(row.before, row.after, row.changed, frozen, row.udp_supported);
        EXPECT_EQ(selected, row.selected ? std::vector<FlowIdentity>{frozen[0]} : std::vector<FlowIdentity>{});
        EXPECT_FALSE(is_rebuild_scope_limited(row.before, row.after, row.changed, frozen));
    }
}

TEST(RebuildSelection, APathThatDiffersOnlyInTheCaseOfCyrillicLettersIsLeftAloneAndLimitsTheScope) {
    const auto before = selection_settings(Action::Direct, {{"r1", Kind::ExecutablePath, R"(C:\Программы\tool.exe)", Action::Direct}});
    const auto after = selection_settings(Action::Direct, {{"r1", Kind::ExecutablePath, R"(C:\Программы\tool.exe)", Action::Proxy},
                                                           {"r2", Kind::ProcessName, "b.exe", Action::Proxy}});
    const std::vector<FlowIdentity> frozen = {selection_flow("f1", R"(C:\программы\tool.exe)"),
                                              selection_flow("f2", R"(C:\Программы\tool.exe)"),
                                              selection_flow("f3", R"(C:\b.exe)")};
    EXPECT_EQ(select_rebuild_flows(before, after, {"r1", "r2"}, frozen, false),
              (std::vector<FlowIdentity>{frozen[1], frozen[2]}));
    EXPECT_TRUE(is_rebuild_scope_limited(before, after, {"r1"}, frozen));
    EXPECT_FALSE(is_rebuild_scope_limited(before, after, {}, frozen)) << "no changed rule, no limit";
    EXPECT_FALSE(is_rebuild_scope_limited(before, after, {"r1"}, {frozen[1], frozen[2]}));
}

constexpr std::string_view kSelectionInstance = "6d8f0b2c-4e6a-4c8e-9f1a-3b5d7f9a1c3e";
const std::string kSelectionRule = "cccccccc-3333-4333-8333-333333333333";
const std::string kOtherSelectionRule = "eeeeeeee-5555-4555-8555-555555555555";

ProgramRoutingSettings stored_selection_rules(Action tool_action) {
    auto settings = selection_settings(Action::Direct, {{kSelectionRule, Kind::ExecutablePath, R"(C:\Apps\tool.exe)", tool_action},
                                                        {kOtherSelectionRule, Kind::ProcessName, "keep.exe", Action::Proxy}});
    for (auto& rule : settings.rules) rule.display_name = "app";
    auto valid = program_routing::validate_program_routing_settings(settings);
    if (!valid) throw std::runtime_error(valid.error());
    return *valid;
}

class SelectionRecording : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver_);
        baseline_ = testing_support::freeze_rule_set(dir_, stored_selection_rules(Action::Direct),
                                                     "0b000000-0000-4000-8000-000000000001", 2, time_);
        target_ = testing_support::freeze_rule_set(dir_, stored_selection_rules(Action::Proxy),
                                                   "0b000000-0000-4000-8000-000000000002", 3, time_);
        journal_ = testing_support::confirmed_rule_journal(kSelectionInstance, baseline_.policy_ref, target_, target_,
                                                           22110, time_);
        control_ = testing_support::accepting_control(baseline_.policy_ref, baseline_, target_);
        RuleRebuild r;
        r.batch_id = "1a3c5e7b-9d1f-4b3d-8f5a-7c9e1b3d5f7a";
        r.baseline = baseline_;
        r.target = target_;
        r.mode_revision = 2;
        r.core = *journal_.core;
        r.changed_rule_ids = {kSelectionRule};
        r.frozen = {selection_flow("f1", R"(C:\Apps\tool.exe)"), selection_flow("f2", R"(C:\x\keep.exe)"),
                    selection_flow("f3", R"(C:\Apps\tool.exe)", "udp")};
        journal_.rebuild = r;
    }
    void store() { testing_support::store_rule_change(dir_, journal_, control_, time_); }
    Journal stored() { return **program_routing::read_hot_publication(dir_); }
    std::vector<RoutingObservation> drain() { return testing_support::drain_observations(*receiver_); }

    std::optional<program_routing::RoutingObservationReceiver> receiver_ =
        program_routing::open_routing_observation_queue();
    testing::TempMachine machine_;
    testing::FakeTime time_;
    Path dir_ = machine_.root() / "program-routing";
    ProgramPolicyTarget baseline_, target_;
    Journal journal_;
    program_routing::Control control_;
};

TEST_F(SelectionRecording, TheSelectionIsWrittenIntoTheRebuildWithItsObservation) {
    struct Row {
        std::string name;
        std::function<void(RuleRebuild&)> before;
        std::vector<std::size_t> selected;  // indexes into `frozen`
        bool scope_limited;
        std::string_view word;
        std::size_t frozen_left;
        std::optional<std::string_view> error;
    };
    const auto none = [](RuleRebuild&) {};
    const std::vector<Row> rows = {
        {"two flows selected after a merge", [](RuleRebuild& r) { r.closed = 2; r.skipped = 1; }, {2, 0}, false,
         "selected", 3, std::nullopt},
        {"nothing selected, nothing limited", none, {}, false, "complete", 0, std::nullopt},
        {"nothing selected, the scope limited", none, {}, true, "scope-limited", 3,
         code::rebuild_scope_limited.reason()},
        {"an earlier capture error", [](RuleRebuild& r) {
             r.capture_limited = true;
             r.capture_error = std::string(code::rebuild_fence_unavailable.reason());
             r.frozen.clear();
         }, {}, false, "fence-unavailable", 0, code::rebuild_fence_unavailable.reason()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.before(*journal_.rebuild);
        store();
        std::vector<FlowIdentity> chosen;
        for (std::size_t i : row.selected) chosen.push_back(journal_.rebuild->frozen[i]);
        auto recorded = record_rebuild_selection(dir_, journal_, chosen, *journal_.rebuild, row.scope_limited, time_, time_);
        ASSERT_TRUE(recorded) << recorded.error();
        ASSERT_TRUE(*recorded);
        const RuleRebuild r = *stored().rebuild;
        EXPECT_EQ(r.matched, chosen.size() + journal_.rebuild->closed + journal_.rebuild->skipped);
        EXPECT_EQ(r.pending, chosen);
        std::vector<std::string> ids;
        for (const auto& f : chosen) ids.push_back(f.id);
        EXPECT_EQ(r.round_ids, ids);
        EXPECT_TRUE(r.selected);
        EXPECT_EQ(r.attempted, chosen.empty());
        EXPECT_EQ(r.frozen.size(), row.frozen_left);
        EXPECT_EQ(r.error, row.error ? std::optional<std::string>(*row.error) : std::nullopt);
        EXPECT_EQ(r.capture_error, r.error);
        const RoutingObservation& o = **recorded;
        EXPECT_EQ(o.phase, "rebuild-selection");
        EXPECT_EQ(o.code, row.word);
        EXPECT_EQ(o.selected_flows, r.matched);
        EXPECT_EQ(o.pending_flows, chosen.size());
        EXPECT_EQ(o.limited, r.error.has_value());
    }
}

TEST_F(SelectionRecording, ARebuildReplacedOrAnotherContextChangesNothing) {
    store();
    RuleRebuild other = *journal_.rebuild;
    other.batch_id = "2b4d6f8a-0c2e-4a6c-8e0b-2d4f6a8c0e2a";
    const std::string before = program_routing::test::slurp(dir_ / "hot-publication.json");
    auto gone = record_rebuild_selection(dir_, journal_, {}, other, false, time_, time_);
    ASSERT_TRUE(gone) << gone.error();
    EXPECT_FALSE(*gone);
    Journal moved = journal_;
    moved.context_revision = 8;
    auto refused = record_rebuild_selection(dir_, moved, {}, *journal_.rebuild, false, time_, time_);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), code::context_changed.reason());
    EXPECT_EQ(program_routing::test::slurp(dir_ / "hot-publication.json"), before);
}

TEST_F(SelectionRecording, OneStepSelectsTheFlowsOfTheChangedProgramFromTheStoredRuleSets) {
    store();
    ASSERT_TRUE(run_rebuild_selection_step(dir_, stored(), time_, time_));
    const RuleRebuild r = *stored().rebuild;
    // tool.exe goes from direct to proxy (its UDP flow, without UDP through
    // the proxy, from direct to refused); keep.exe's rule did not change.
    EXPECT_EQ(r.pending, (std::vector<FlowIdentity>{journal_.rebuild->frozen[0], journal_.rebuild->frozen[2]}));
    EXPECT_TRUE(r.selected);
    EXPECT_FALSE(r.attempted);
    const auto seen = drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, "selected");
    // Selected once: a second step leaves it.
    const std::string after = program_routing::test::slurp(dir_ / "hot-publication.json");
    ASSERT_TRUE(run_rebuild_selection_step(dir_, stored(), time_, time_));
    EXPECT_EQ(program_routing::test::slurp(dir_ / "hot-publication.json"), after);
}

TEST_F(SelectionRecording, AStepWaitsWhileTheRebuildIsNotCurrentAndFailsWithoutItsRuleSet) {
    control_.target = baseline_;  // the control no longer wants this target
    store();
    const std::string before = program_routing::test::slurp(dir_ / "hot-publication.json");
    ASSERT_TRUE(run_rebuild_selection_step(dir_, stored(), time_, time_));
    EXPECT_EQ(program_routing::test::slurp(dir_ / "hot-publication.json"), before);

    control_.target = target_;
    store();
    std::filesystem::remove(program_routing::frozen_policy_path(dir_, baseline_.policy_ref));
    const std::string again = program_routing::test::slurp(dir_ / "hot-publication.json");
    auto failed = run_rebuild_selection_step(dir_, stored(), time_, time_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), code::policy_missing.reason());
    EXPECT_EQ(program_routing::test::slurp(dir_ / "hot-publication.json"), again);
    EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace pyrrox::program_routing_hot
