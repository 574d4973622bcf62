// The program-routing state view: its derivation as one table of runtime
// state, publication status and saved snapshot; its exact compact text with
// and without a rebuild; the view over a launch's real journal and without
// one; and the three commands through the dispatcher.
#include "commands/program_routing/program_routing_state.h"

#include <nlohmann/json.hpp>

#include "app/dispatcher/dispatcher.h"
#include "commands/program_routing/program_routing_mode.h"
#include "program_routing_state_fixture.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "support/fake_desktop_shell.h"

namespace pyrrox::commands::program_routing::test {
namespace {

using runtime_state::PersistedRuntimeState;
using runtime_state::RuntimeUiPhase;

// The hashes are short made-up texts, which is enough because the derivation passes them through.
// The revision is the part that matters: it is compared with the saved snapshot's to tell whether
// a save is still waiting.
ProgramPolicyTarget view_target(std::uint64_t saved_revision) {
    ProgramPolicyTarget target;
    target.policy_ref = "a1b2c3d4-0000-5000-8000-000000000001";
    target.policy_hash = "ph";
    target.payload_hash = "pl";
    target.source_saved_revision = saved_revision;
    target.operation_id = "00000000-0000-4000-8000-000000000001";
    return target;
}

// Made to agree with the other samples: saved revision 5 as in the accepted target, and intent
// revision 9 as in the staged session.
runtime_state::ProgramPolicyReceipt view_receipt() {
    runtime_state::ProgramPolicyReceipt receipt;
    receipt.target = view_target(5);
    receipt.intent_revision = 9;
    receipt.core_pid = 4242;
    receipt.core_creation_time = "133000000000000000";
    receipt.core_image_hash = "ih";
    receipt.core_binary_hash = "bh";
    receipt.launch_config_digest = "cd";
    receipt.loaded_at = "2025-03-04T05:06:10+00:00";
    receipt.evidence_kind = "official-conditional-etag+mode-readback";
    receipt.enabled = true;
    receipt.enabled_rule_count = 1;
    receipt.unmatched_action = runtime_state::ProgramRuleAction::Direct;
    return receipt;
}

// An applied publication of saved revision 5 on a current kernel.
HotPublicationStatus applied_status() {
    // Everything agrees here: wanted and confirmed mode, both mode revisions, the content, and the
    // accepted target with its receipt. Each table row then spoils one or two fields, so its
    // result can be traced to them.
    HotPublicationStatus hot;
    hot.available = true;
    hot.phase = "applied";
    hot.instance = "3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c";
    hot.state_revision = 12;
    hot.control_revision = 3;
    hot.desired_enabled = true;
    hot.confirmed_enabled = true;
    hot.mode_revision = 2;
    hot.confirmed_mode_revision = 2;
    hot.content_ready = true;
    hot.content_hash = "ch";
    hot.partial = false;
    hot.last_whole_saved_revision = 5;
    hot.cleanup_state = "complete";
    hot.accepted = view_target(5);
    hot.receipt = view_receipt();
    return hot;
}

// A connected TUN session whose intent 9 has been applied. The actual proxy type is left unset,
// and the view is still expected to report TUN, taken from the intent's type.
PersistedRuntimeState tun_session() {
    PersistedRuntimeState state;
    state.intent_revision = 9;
    state.applied_intent_revision = 9;
    state.desired_running = true;
    state.proxy_type = ProxyType::Tun;
    state.session_active = true;
    state.runtime_status = RuntimeStatus::Connected;
    return state;
}

// The settings keep their defaults, off and without rules, so rows differ in the saved revision
// alone.
SavedSnapshot snapshot_at(std::uint64_t revision) {
    SavedSnapshot snapshot;
    snapshot.revision = revision;
    snapshot.policy_hash = "ph";
    return snapshot;
}

// The rows fill this by position, so the order of the fields must not change without changing
// every row.
struct Derived {
    RuntimeUiPhase phase;
    // Empty when no session is active, as the first three rows expect.
    std::optional<ProxyType> actual;
    bool observation_limited, preload_missing, live, pending, applying, failed, hot_reload;
    // Not a field of the view. It records whether the derivation called back to look for the
    // journal, which it should do only when it has to explain a missing one.
    bool journal_looked_for;
};

// Each row alters the sample session, the publication status or the saved revision, and lists
// every derived flag, so a change in one rule shows up in all the rows it touches.
TEST(ProgramRoutingStateView, DerivedFromRuntimeStatusAndSnapshot) {
    using Status = Result<std::optional<HotPublicationStatus>>;
    struct Case {
        const char* what;
        // Null means that the sample session is used as it is.
        std::function<void(PersistedRuntimeState&)> state;
        // A function and not a value, because each row asks for it twice: once to work out what to
        // expect and once for the call under test.
        std::function<Status()> status;
        std::uint64_t saved_revision;
        Derived expected;
    };
    // Success with nothing inside: there is no publication. That is different from a failed
    // status, which gives a sync error and does not lead to a search for the journal.
    const auto none = []() -> Status { return std::optional<HotPublicationStatus>(); };
    // The change is copied into the returned function, which is kept in the table and runs long
    // after this call has ended.
    const auto with = [](std::function<void(HotPublicationStatus&)> change) {
        return [change]() -> Status {
            HotPublicationStatus hot = applied_status();
            if (change) change(hot);
            return std::optional<HotPublicationStatus>(hot);
        };
    };
    const std::vector<Case> cases = {
        {"runtime off", [](PersistedRuntimeState& s) { s = PersistedRuntimeState(); }, none, 5,
         {RuntimeUiPhase::Off, std::nullopt, false, false, false, false, false, false, false, false}},
        {"connecting after a network change",
         [](PersistedRuntimeState& s) {
             s.runtime_status = RuntimeStatus::Connecting;
             s.session_active = false;
             // With a reason set the expected phase is Reconnecting. The next row has none and
             // expects Connecting, although its runtime status says connected, because no session
             // is active.
             s.network_change_reason = "route-changed";
         },
         none, 5, {RuntimeUiPhase::Reconnecting, std::nullopt, false, false, false, false, false, false, false, false}},
        {"connected without a session", [](PersistedRuntimeState& s) { s.session_active = false; }, none, 5,
         {RuntimeUiPhase::Connecting, std::nullopt, false, false, false, false, false, false, false, false}},
        {"a TUN session without a journal", nullptr, none, 5,
         {RuntimeUiPhase::Connected, ProxyType::Tun, true, true, false, false, false, false, false, true}},
        {"a proxy session",
         [](PersistedRuntimeState& s) {
             // Wanted and running type are both Proxy, so having no publication is normal and
             // nothing is limited. In the next row TUN is wanted but a proxy session runs: that
             // limits the view, yet still does not count as a missing preload.
             s.proxy_type = ProxyType::Proxy;
             s.actual_proxy_type = ProxyType::Proxy;
         },
         none, 5, {RuntimeUiPhase::Connected, ProxyType::Proxy, false, false, false, false, false, false, false, false}},
        {"a TUN intent running a proxy session", [](PersistedRuntimeState& s) { s.actual_proxy_type = ProxyType::Proxy; },
         none, 5, {RuntimeUiPhase::Connected, ProxyType::Proxy, true, false, false, false, false, false, false, false}},
        {"the status failing", nullptr, []() -> Status { return fail("program_rules_lock_timeout"); }, 5,
         {RuntimeUiPhase::Connected, ProxyType::Tun, true, false, false, false, false, false, false, false}},
        {"applied and live", nullptr, with(nullptr), 5,
         {RuntimeUiPhase::Connected, ProxyType::Tun, false, false, true, false, false, false, true, false}},
        {"present but not available", nullptr, with([](HotPublicationStatus& h) {
             // The status is still carried in the view, but an unavailable one is neither live nor
             // able to reload.
             h.available = false;
             h.phase = "unavailable";
         }),
         5, {RuntimeUiPhase::Connected, ProxyType::Tun, true, false, false, false, false, false, false, false}},
        {"updating with ready content, a receipt and no error", nullptr,
         with([](HotPublicationStatus& h) { h.phase = "updating"; }), 5,
         {RuntimeUiPhase::Connected, ProxyType::Tun, false, false, true, false, true, false, true, false}},
        {"a save newer than the accepted target", nullptr, with(nullptr), 6,
         {RuntimeUiPhase::Connected, ProxyType::Tun, false, false, true, true, false, false, true, false}},
        {"content not ready", nullptr, with([](HotPublicationStatus& h) {
             // Pending although saved and accepted revision are both 5, because the accepted
             // content is not in place yet. With ready content, two rows up, the same phase is
             // applying but not pending, and stays live.
             h.content_ready = false;
             h.phase = "updating";
         }),
         5, {RuntimeUiPhase::Connected, ProxyType::Tun, false, false, false, true, true, false, true, false}},
        {"a load confirmation pending", nullptr, with([](HotPublicationStatus& h) {
             // A soft error: the view is limited and no longer live, but it has not failed and hot
             // reload stays supported.
             h.error = "program_rules_load_confirmation_pending";
             h.phase = "limited";
         }),
         5, {RuntimeUiPhase::Connected, ProxyType::Tun, true, false, false, false, false, false, true, false}},
        {"the mode unknown", nullptr, with([](HotPublicationStatus& h) {
             // Expected to come out exactly like the row above, since an unknown mode is also
             // soft.
             h.error = "program_rules_mode_unknown";
             h.phase = "limited";
         }),
         5, {RuntimeUiPhase::Connected, ProxyType::Tun, true, false, false, false, false, false, true, false}},
        {"a revision overflow", nullptr, with([](HotPublicationStatus& h) {
             // A hard error limits the view and also fails it. The last row fails as well, through
             // the runtime status, but stays live because its publication is untouched.
             h.error = "program_rules_revision_overflow";
             h.phase = "limited";
         }),
         5, {RuntimeUiPhase::Connected, ProxyType::Tun, true, false, false, false, false, true, true, false}},
        {"runtime status error", [](PersistedRuntimeState& s) { s.runtime_status = RuntimeStatus::Error; },
         with(nullptr), 5, {RuntimeUiPhase::Error, ProxyType::Tun, false, false, true, false, false, true, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PersistedRuntimeState state = tun_session();
        if (c.state) c.state(state);
        Status status = c.status();
        // Empty both for a failed status and for a missing publication. The sync error checked
        // below tells the two apart.
        const std::optional<HotPublicationStatus> hot = status ? *status : std::nullopt;
        bool looked = false;
        // The callback notes that it was asked and answers that there is no journal. The row of a
        // TUN session without a journal turns that answer into a missing preload.
        auto view = derive_program_routing_state(snapshot_at(c.saved_revision), ProxyType::Tun, state, c.status(),
                                                 [&]() -> Result<bool> {
                                                     looked = true;
                                                     return false;
                                                 });
        ASSERT_TRUE(view) << view.error();
        const Derived& e = c.expected;
        EXPECT_TRUE(view->supported);
        EXPECT_EQ(view->snapshot, snapshot_at(c.saved_revision));
        EXPECT_EQ(view->runtime_ui_phase, e.phase);
        EXPECT_EQ(view->actual_proxy_type, e.actual);
        EXPECT_EQ(view->observation_limited, e.observation_limited);
        EXPECT_EQ(view->preload_missing, e.preload_missing);
        EXPECT_EQ(view->live, e.live);
        EXPECT_EQ(view->pending, e.pending);
        EXPECT_EQ(view->applying, e.applying);
        EXPECT_EQ(view->failed, e.failed);
        EXPECT_EQ(view->hot_reload_supported, e.hot_reload);
        // Checked for every row, so a lookup that happens when it is not needed fails as well as
        // one that is left out.
        EXPECT_EQ(looked, e.journal_looked_for);
        EXPECT_EQ(view->hot, hot);
        EXPECT_EQ(view->sync_error, status ? std::nullopt : std::optional<std::string>(status.error()));
        // The accepted target and the receipt are repeated at the top level of the view and must
        // match those inside the status.
        EXPECT_EQ(view->accepted_target, hot ? std::optional<ProgramPolicyTarget>(hot->accepted) : std::nullopt);
        EXPECT_EQ(view->receipt, hot ? hot->receipt : std::nullopt);
        // These four are carried over from the runtime state unchanged, whatever the publication
        // says.
        EXPECT_EQ(view->desired_running, state.desired_running);
        EXPECT_EQ(view->session_active, state.session_active);
        EXPECT_EQ(view->intent_revision, state.intent_revision);
        EXPECT_EQ(view->applied_intent_revision, state.applied_intent_revision);
    }

    // The same inputs as the row without a journal, but now the lookup itself fails. No answer is
    // not taken as an absent journal.
    auto unreadable = derive_program_routing_state(snapshot_at(5), ProxyType::Tun, tun_session(),
                                                   std::optional<HotPublicationStatus>(),
                                                   []() -> Result<bool> { return fail("program_rules_lock_timeout"); });
    ASSERT_FALSE(unreadable) << "looking for the missing journal fails the view";
    EXPECT_EQ(unreadable.error(), "program_rules_lock_timeout");
}

// A soft error means that the state cannot be confirmed at the moment; any other error makes the
// view a failed one.
TEST(ProgramRoutingStateView, SoftErrorsOnlyLimitOrWait) {
    // Three are known by their full names, while the other two match through the ending
    // "_limited", which is enough on its own.
    for (const char* soft : {"program_rules_core_observation_limited", "program_rules_load_confirmation_pending",
                             "program_rules_context_changed", "program_rules_mode_unknown", "_limited"}) {
        EXPECT_TRUE(is_soft_program_rules_error(soft)) << soft;
    }
    // "limited" lacks the underscore and "program_rules_limited_x" does not end there, so neither
    // matches. The empty text is not soft either.
    for (const char* hard : {"program_rules_revision_overflow", "program_rules_policy_missing", "limited",
                             "program_rules_limited_x", "pending", ""}) {
        EXPECT_FALSE(is_soft_program_rules_error(hard)) << hard;
    }
}

// Compares the exact text, so the order of the keys and the nulls are fixed along with the values.
TEST(ProgramRoutingStateView, WritesTheTwentyKeysInOrder) {
    HotPublicationStatus hot = applied_status();
    // One optional is emptied and another filled, so the text shows both forms: null for the
    // confirmed mode and 6 for the queued revision.
    hot.confirmed_enabled.reset();
    hot.queued_revision = 6;
    auto view = derive_program_routing_state(snapshot_at(5), ProxyType::Tun, tun_session(),
                                             std::optional<HotPublicationStatus>(hot),
                                             []() -> Result<bool> { return true; });
    ASSERT_TRUE(view) << view.error();
    // Used for the accepted target and again inside the receipt, each at the top level and in the
    // status, which makes four places in the full text.
    const std::string target =
        R"({"policyRef":"a1b2c3d4-0000-5000-8000-000000000001","policyHash":"ph","payloadHash":"pl",)"
        R"("sourceSavedRevision":5,"operationId":"00000000-0000-4000-8000-000000000001"})";
    const std::string receipt =
        R"({"target":)" + target +
        R"(,"intentRevision":9,"corePid":4242,"coreCreationTime":"133000000000000000","coreImageHash":"ih",)"
        R"("coreBinaryHash":"bh","launchConfigDigest":"cd","loadedAt":"2025-03-04T05:06:10+00:00",)"
        R"("evidenceKind":"official-conditional-etag+mode-readback","enabled":true,"enabledRuleCount":1,)"
        R"("unmatchedAction":"direct"})";
    // Left without its closing brace, so that the rebuild can be appended to the same text further
    // down.
    const std::string hot_text =
        R"({"available":true,"phase":"applied","instance":"3b2f6c1e-8d4a-4f7b-9c2e-1a5d7e9f0b3c",)"
        R"("stateRevision":12,"controlRevision":3,"desiredEnabled":true,"confirmedEnabled":null,"modeRevision":2,)"
        R"("confirmedModeRevision":2,"contentReady":true,"contentHash":"ch","stage":null,"partial":false,)"
        R"("queuedRevision":6,"error":null,"modeError":null,"contentError":null,"lastWholeSavedRevision":5,)"
        R"("cleanupPending":false,"cleanupState":"complete","accepted":)" +
        target + R"(,"receipt":)" + receipt;
    const std::string head =
        R"({"supported":true,"snapshot":{"schemaVersion":1,"revision":5,)"
        R"("settings":{"enabled":false,"unmatchedAction":"direct","rules":[]},"policyHash":"ph","savedAt":null},)"
        R"("configuredProxyType":"tun","actualProxyType":"tun","desiredRunning":true,"sessionActive":true,)"
        R"("runtimeUiPhase":"connected","intentRevision":9,"appliedIntentRevision":9,"acceptedTarget":)" +
        target + R"(,"receipt":)" + receipt +
        R"(,"live":true,"observationLimited":false,"pending":false,"applying":false,"failed":false,)"
        R"("hotReloadSupported":true,"preloadMissing":false,"hot":)";
    // No rebuild is set, and its key is missing altogether. The other empty optionals of the
    // status are written as null.
    EXPECT_EQ(view->serialize(), head + hot_text + R"(},"syncError":null})");

    // Filled by position: 4 matched, of which 3 remain, 1 is closed and 0 are skipped.
    view->hot->rule_rebuild = RuleRebuildProgress{"rebuilding", 5, 4, 3, 1, 0, std::nullopt};
    EXPECT_EQ(view->serialize(),
              head + hot_text +
                  R"(,"ruleRebuild":{"phase":"rebuilding","targetRevision":5,"matched":4,"remaining":3,)"
                  R"("closed":1,"skipped":0,"error":null}},"syncError":null})");

    // The other extreme: nothing runs and the status failed. The view is still produced, with
    // nulls for what is unknown and the failure kept as its sync error.
    auto off = derive_program_routing_state(snapshot_at(0), ProxyType::Proxy, PersistedRuntimeState(),
                                            fail("program_rules_lock_timeout"), []() -> Result<bool> { return true; });
    ASSERT_TRUE(off);
    const std::string text = off->serialize();
    EXPECT_NE(text.find(R"("actualProxyType":null,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("acceptedTarget":null,"receipt":null,)"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("hot":null,"syncError":"program_rules_lock_timeout"})")) << text;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class StateOnTheMachine : public RoutingMachine {};

// The same staged session is viewed before and after the launch writes its journal, so the journal
// is what makes the difference.
TEST_F(StateOnTheMachine, ALaunchsJournalIsCarriedAndItsAbsenceIsAMissingPreload) {
    // The fixture's set-up saved and froze a revision but launched nothing, so this TUN session
    // has no journal behind it.
    stage_tun();
    auto missing = build_program_routing_state(time_, time_);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing->preload_missing);
    EXPECT_TRUE(missing->observation_limited);
    EXPECT_FALSE(missing->hot);

    // Writes the journal and control for the frozen target. The missing preload is gone, but no
    // kernel process is started, so the view stays limited.
    launch();
    auto launched = build_program_routing_state(time_, time_);
    ASSERT_TRUE(launched) << launched.error();
    ASSERT_TRUE(launched->hot);
    EXPECT_FALSE(launched->preload_missing);
    // Compared with the journal read straight from disk, so the view has to come from this launch.
    EXPECT_EQ(launched->hot->instance, journal().instance);
    EXPECT_EQ(launched->accepted_target, launched_);
    EXPECT_FALSE(launched->hot->available) << "no kernel of the journal runs";
    EXPECT_TRUE(launched->observation_limited);
    EXPECT_EQ(launched->snapshot, *read_saved_snapshot());
    EXPECT_EQ(launched->configured_proxy_type, pyrrox::settings::load_app_settings()->settings.proxy_type);
}

using StateCommands = CommandsOn<RoutingMachine>;

// One session is switched off and on, given a newer save and retried through the dispatcher. The
// start-up gate comes last, since it blocks most of these calls.
TEST_F(StateCommands, TheThreeRowsAnswerTheView) {
    stage_tun();
    launch();
    const std::string state = call("get_program_routing_state", nlohmann::json::object());
    ASSERT_TRUE(state.starts_with("ok: ")) << state;
    auto view = nlohmann::json::parse(state.substr(4));
    EXPECT_EQ(view["intentRevision"], kRoutingIntent);
    EXPECT_TRUE(view["hot"]["desiredEnabled"].get<bool>());

    // Switching off names no saved revision. Only the intent has to match, here 7 as staged by the
    // fixture.
    const std::string off = call("set_program_routing_enabled", {{"enabled", false}, {"expectedIntentRevision", 7}});
    ASSERT_TRUE(off.starts_with("ok: ")) << off;
    EXPECT_FALSE(nlohmann::json::parse(off.substr(4))["hot"]["desiredEnabled"].get<bool>());
    // Switching on must say which saved revision the caller expects to run. A null is refused, and
    // the next call passes by naming revision 1, the one that was launched.
    EXPECT_EQ(call("set_program_routing_enabled",
                   {{"enabled", true}, {"expectedIntentRevision", 7}, {"requiredSavedRevision", nullptr}}),
              "failed: program_rules_saved_target_not_accepted");
    const std::string on = call("set_program_routing_enabled",
                                {{"enabled", true}, {"expectedIntentRevision", 7}, {"requiredSavedRevision", 1}});
    ASSERT_TRUE(on.starts_with("ok: ")) << on;
    EXPECT_TRUE(nlohmann::json::parse(on.substr(4))["hot"]["desiredEnabled"].get<bool>());
    // Intent 6 is not the current 7, so the caller acted on an outdated view and even switching
    // off is refused.
    EXPECT_EQ(call("set_program_routing_enabled", {{"enabled", false}, {"expectedIntentRevision", 6}}),
              "failed: program_rules_context_changed");
    EXPECT_EQ(call("set_program_routing_enabled", {{"enabled", false}, {"expectedIntentRevision", -7}}),
              "failed: invalid args `expectedIntentRevision` for command `set_program_routing_enabled`: "
              "invalid value: integer `-7`, expected u64");
    // Only the start of the message is compared, up to the wrong type and the value found.
    const std::string fraction =
        call("set_program_routing_enabled", {{"enabled", true}, {"expectedIntentRevision", 7}, {"requiredSavedRevision", 1.5}});
    EXPECT_TRUE(fraction.starts_with("failed: invalid args `requiredSavedRevision` for command "
                                     "`set_program_routing_enabled`: invalid type: floating point `1.5`"))
        << fraction;

    // Saved without asking for a freeze, so the accepted target is now behind the saved snapshot.
    // The retry has to bring the two revisions together again.
    committed(settings_with(true, {"a.exe", "z.exe"}));
    const std::string retried = call("retry_program_routing", nlohmann::json::object());
    ASSERT_TRUE(retried.starts_with("ok: ")) << retried;
    auto after = nlohmann::json::parse(retried.substr(4));
    EXPECT_EQ(after["acceptedTarget"]["sourceSavedRevision"], after["snapshot"]["revision"]);

    local_startup::engage_local_startup_gate();
    EXPECT_EQ(call("get_program_routing_state", nlohmann::json::object()), "failed: local_startup_not_ready");
    EXPECT_EQ(call("retry_program_routing", nlohmann::json::object()), "failed: local_startup_not_ready");
    // The same arguments switched routing on earlier in this test, so the refusal comes from the
    // gate. Switching off, just below, is let through.
    EXPECT_EQ(call("set_program_routing_enabled",
                   {{"enabled", true}, {"expectedIntentRevision", 7}, {"requiredSavedRevision", 1}}),
              "failed: local_startup_not_ready");
    EXPECT_TRUE(call("set_program_routing_enabled", {{"enabled", false}, {"expectedIntentRevision", 7}})
                    .starts_with("ok: "))
        << "switching off needs no finished start-up";
}

}  // namespace
}  // namespace pyrrox::commands::program_routing::test
