/*
 * The invariant that tells whether a one-click run left the user's connection as it found it is
 * tested here rule by rule. RunEvidence bundles a baseline, the state loaded at the end and three
 * snapshots, first made from one and the same state, so an unedited bundle describes a run that
 * moved nothing. The tests edit parts of it and read the verdicts of
 * build_node_selection_invariant, or call a single rule directly. Node ids are judged from the
 * snapshots, the connection and session rules from the loaded state, and a preserved failure from
 * both.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/optional_values.h"
#include "services/diagnostics/one_click/selection_invariant.h"

namespace pyrrox::one_click {
namespace selection_invariant_test {

using json::Value;
using runtime_state::IpStrategy;
using runtime_state::PersistedRuntimeState;
using runtime_state::ProxyMode;
using runtime_state::ProxyType;
using runtime_state::RuntimeStatus;

// Requested and effective strategy agree, and so do intent and applied revision, as for a runtime
// that has settled. The settings revision is 3 and the intent revision 7, so a mix-up of the two
// would show.
PersistedRuntimeState connected_state() {
    PersistedRuntimeState state;
    state.active_node_id = "node-a";
    state.desired_running = true;
    state.session_active = true;
    state.runtime_status = RuntimeStatus::Connected;
    state.proxy_type = ProxyType::Tun;
    state.proxy_mode = ProxyMode::Global;
    state.requested_ip_strategy = IpStrategy::Ipv4;
    state.effective_ip_strategy = IpStrategy::Ipv4;
    state.settings_revision = 3;
    state.intent_revision = 7;
    state.applied_intent_revision = 7;
    return state;
}

// Still wishes to run and keeps both revisions at 7; the session is gone and a failure reason is
// set. From this state preexistingFailurePreserved can come out true.
PersistedRuntimeState error_state() {
    PersistedRuntimeState state = connected_state();
    state.runtime_status = RuntimeStatus::Error;
    state.session_active = false;
    state.failure_reason = "kernel_start_failed";
    return state;
}

// The keys of a runtime snapshot that the invariant reads, as the snapshot writes them.
Value snapshot_of(const PersistedRuntimeState& state) {
    // Enumerations go in by name and an absent optional as null, so the keys are present whatever
    // the state holds. Revisions stay numbers: the failure rule does not take one written as text
    // for equal.
    return Value{{"runtimeStatus", std::string(json::enum_name(state.runtime_status))},
                 {"activeNodeId", json::or_null(state.active_node_id)},
                 {"sessionActive", state.session_active},
                 {"proxyType", std::string(json::enum_name(state.proxy_type))},
                 {"proxyMode", std::string(json::enum_name(state.proxy_mode))},
                 {"killSwitchEnabled", state.kill_switch_enabled},
                 {"requestedIpStrategy", std::string(json::enum_name(state.requested_ip_strategy))},
                 {"effectiveIpStrategy", std::string(json::enum_name(state.effective_ip_strategy))},
                 {"intentRevision", state.intent_revision},
                 {"appliedIntentRevision", state.applied_intent_revision},
                 {"failureReason", json::or_null(state.failure_reason)},
                 {"desiredRunning", state.desired_running},
                 {"settingsRevision", state.settings_revision},
                 {"label", "final"}};
}

// One run's evidence: the state before, the state loaded at the end, the snapshots.
struct RunEvidence {
    // The state is copied and not moved, since five members are built from it. The baseline is
    // fixed here; a later edit of loaded or of a snapshot does not reach it.
    explicit RunEvidence(PersistedRuntimeState before_state)
        : baseline(DiagnosticBaseline::of(before_state)),
          loaded(before_state),
          before(snapshot_of(before_state)),
          during(snapshot_of(before_state)),
          after(snapshot_of(before_state)) {}

    // The inputs are gathered at the time of the call, so edits made after construction count.
    Value invariant() const {
        return build_node_selection_invariant(SelectionInvariantInputs{baseline, loaded, before, during, after,
                                                                       restoration, temporary, owned_revision});
    }

    DiagnosticBaseline baseline;
    // A Result, so a test can put a failed final read in place of the state.
    Result<PersistedRuntimeState> loaded;
    Value before, during, after;
    // The object is copied whole into the result. Its status also decides: a changed or missing
    // one turns preexistingFailurePreserved false.
    Value restoration = Value{{"status", "unchanged"}, {"networkRecovery", {{"status", "not-required"}}}};
    bool temporary = false;
    // The revision of an intent that the run itself wrote. A value here counts as a mutation even
    // when temporary is false.
    std::optional<std::uint64_t> owned_revision;
};

// Compared as one whole value, so a missing key or an extra one fails the test. What has no value
// is written as null and not left out, as diagnosticOwnedIntentRevision shows.
TEST(SelectionInvariantTest, AReusedSessionLeftAsFoundWritesEveryKey) {
    const RunEvidence run(connected_state());
    EXPECT_EQ(run.invariant(), (Value{{"selectedNodeIdBefore", "node-a"},
                                      {"selectedNodeIdDuring", "node-a"},
                                      {"selectedNodeIdAfter", "node-a"},
                                      {"sessionActiveBefore", true},
                                      {"sessionActiveAfter", true},
                                      {"desiredRunningBefore", true},
                                      {"desiredRunningAfter", true},
                                      {"proxyTypeBefore", "tun"},
                                      {"proxyTypeAfter", "tun"},
                                      {"proxyModeBefore", "global"},
                                      {"proxyModeAfter", "global"},
                                      {"killSwitchEnabledBefore", false},
                                      {"killSwitchEnabledAfter", false},
                                      {"requestedIpStrategyBefore", "ipv4"},
                                      {"requestedIpStrategyAfter", "ipv4"},
                                      {"settingsRevisionBefore", 3},
                                      {"settingsRevisionAfter", 3},
                                      {"runtimeStatusBefore", "connected"},
                                      {"runtimeStatusAfter", "connected"},
                                      {"intentRevisionBefore", 7},
                                      {"appliedIntentRevisionBefore", 7},
                                      {"diagnosticOwnedIntentRevision", nullptr},
                                      {"intentRevisionAfter", 7},
                                      {"appliedIntentRevisionAfter", 7},
                                      {"selectionUnchanged", true},
                                      {"connectionIntentPreserved", true},
                                      {"sessionExpectationMet", true},
                                      {"diagnosticMutationPerformed", false},
                                      {"preexistingFailurePreserved", false},
                                      {"runtimeRestored", true},
                                      {"finalStateReadError", nullptr},
                                      {"restorationStatus", "unchanged"},
                                      {"restoration", run.restoration}}));
}

TEST(SelectionInvariantTest, AFailedStateReadNullsEveryAfterValueAndFailsItsRules) {
    // Starts from the error state because a successful read there gives
    // preexistingFailurePreserved true; from the connected state the false expected below would
    // prove nothing.
    RunEvidence run(error_state());
    run.loaded = fail("runtime state lock timeout");
    const Value invariant = run.invariant();
    // The same 33 keys as after a successful read: a failed one changes values to null or false
    // and drops no key.
    EXPECT_EQ(invariant.size(), 33u);
    for (const char* key : {"sessionActiveAfter", "desiredRunningAfter", "proxyTypeAfter", "proxyModeAfter",
                            "killSwitchEnabledAfter", "requestedIpStrategyAfter", "settingsRevisionAfter",
                            "runtimeStatusAfter", "intentRevisionAfter", "appliedIntentRevisionAfter"}) {
        EXPECT_TRUE(invariant[key].is_null()) << key;
    }
    EXPECT_EQ(invariant["selectedNodeIdAfter"], "node-a") << "the node ids come from the snapshots";
    EXPECT_EQ(invariant["finalStateReadError"], "runtime state lock timeout");
    for (const char* key : {"connectionIntentPreserved", "sessionExpectationMet", "runtimeRestored",
                            "preexistingFailurePreserved"}) {
        EXPECT_EQ(invariant[key], false) << key;
    }
    EXPECT_EQ(invariant["selectionUnchanged"], true);
    // For a missing state the rules answer with no value, and the invariant writes that as false:
    // what could not be read does not count as preserved.
    EXPECT_EQ(connection_intent_preserved(nullptr, run.baseline), std::nullopt);
    EXPECT_EQ(session_expectation_met(nullptr, true, true), std::nullopt);
}

// The snapshots during and after the run both have to agree with the baseline. A change during the
// run counts even when it is undone afterwards: node-a, null, node-a gives false. An id that is
// not text is read as absent, so 5 matches an absent baseline.
TEST(SelectionInvariantTest, SelectionComparesTheSnapshotsNodeIdsWithTheBaseline) {
    struct Case {
        const char* what;
        std::optional<std::string> before;
        Value during, after;
        bool unchanged;
    };
    const std::vector<Case> cases = {
        {"absent before, during and after", std::nullopt, nullptr, nullptr, true},
        {"absent during only", "node-a", nullptr, "node-a", false},
        {"a number during counts as absent", std::nullopt, 5, nullptr, true},
        {"the same id throughout", "node-a", "node-a", "node-a", true},
        {"another node after", "node-a", "node-a", "node-b", false},
        {"exact text", "node-a", "Node-A", "node-a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PersistedRuntimeState state = connected_state();
        state.active_node_id = c.before;
        // The loaded state carries the same id as the baseline, so the connection rule holds and
        // runtimeRestored follows the snapshots' ids.
        RunEvidence run(state);
        run.during["activeNodeId"] = c.during;
        run.after["activeNodeId"] = c.after;
        const Value invariant = run.invariant();
        EXPECT_EQ(invariant["selectionUnchanged"], c.unchanged);
        EXPECT_EQ(invariant["runtimeRestored"], c.unchanged);
    }
    RunEvidence without_key(connected_state());
    // An array has no keys to look up; the id must come out as null rather than as an exception.
    without_key.during = Value::array();
    EXPECT_EQ(without_key.invariant()["selectedNodeIdDuring"], nullptr);
}

// The settings revision may rise but not fall: from 3, a 4 passes and a 2 fails. A lost session
// leaves this rule true, since session_expectation_met judges it.
TEST(SelectionInvariantTest, ConnectionIntentByTheBaselinesFields) {
    struct Case {
        const char* what;
        std::function<void(PersistedRuntimeState&)> change;
        bool preserved;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](PersistedRuntimeState&) {}, true},
        {"settings revision higher", [](PersistedRuntimeState& s) { s.settings_revision = 4; }, true},
        {"settings revision lower", [](PersistedRuntimeState& s) { s.settings_revision = 2; }, false},
        {"session lost is no intent change", [](PersistedRuntimeState& s) { s.session_active = false; }, true},
        {"another node", [](PersistedRuntimeState& s) { s.active_node_id = "node-b"; }, false},
        {"node gone", [](PersistedRuntimeState& s) { s.active_node_id.reset(); }, false},
        {"no wish to run", [](PersistedRuntimeState& s) { s.desired_running = false; }, false},
        {"proxy type", [](PersistedRuntimeState& s) { s.proxy_type = ProxyType::Proxy; }, false},
        {"proxy mode", [](PersistedRuntimeState& s) { s.proxy_mode = ProxyMode::Rule; }, false},
        {"kill switch", [](PersistedRuntimeState& s) { s.kill_switch_enabled = true; }, false},
        {"requested strategy", [](PersistedRuntimeState& s) { s.requested_ip_strategy = IpStrategy::Auto; }, false},
    };
    const DiagnosticBaseline baseline = DiagnosticBaseline::of(connected_state());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PersistedRuntimeState loaded = connected_state();
        c.change(loaded);
        // The rule returns an optional; an empty one equals neither true nor false, so a missing
        // verdict fails the case.
        EXPECT_EQ(connection_intent_preserved(&loaded, baseline), c.preserved);
    }
}

// What ran before chooses between three branches. After a session, one must be active with the
// status connected or degraded. After a mere wish to run, the wish must remain, and even the
// status error passes. After neither, the runtime must be off, with no wish and no session.
TEST(SelectionInvariantTest, SessionExpectationByWhatRanBefore) {
    struct Case {
        const char* what;
        bool session_before, desired_before;
        RuntimeStatus status;
        bool desired, session, met;
    };
    const std::vector<Case> cases = {
        {"session kept: connected", true, true, RuntimeStatus::Connected, true, true, true},
        {"session kept: degraded", true, true, RuntimeStatus::Degraded, true, true, true},
        {"session before: connecting", true, true, RuntimeStatus::Connecting, true, true, false},
        {"session before: session lost", true, true, RuntimeStatus::Connected, true, false, false},
        {"wish to run without a session: still wishes", false, true, RuntimeStatus::Error, true, false, true},
        {"wish to run without a session: gave it up", false, true, RuntimeStatus::Off, false, false, false},
        {"nothing before: off", false, false, RuntimeStatus::Off, false, false, true},
        {"nothing before: error", false, false, RuntimeStatus::Error, false, false, false},
        {"nothing before: left running", false, false, RuntimeStatus::Off, true, false, false},
        {"nothing before: a session left", false, false, RuntimeStatus::Off, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a default state, as the cases steer the rule by the three fields set below.
        PersistedRuntimeState loaded;
        loaded.runtime_status = c.status;
        loaded.desired_running = c.desired;
        loaded.session_active = c.session;
        EXPECT_EQ(session_expectation_met(&loaded, c.session_before, c.desired_before), c.met);
    }
}

// Without a mutation the loaded intent revision must still equal the baseline's 7, so 8 means that
// another client moved the intent. With a mutation the revision is left out of the verdict, since
// the run's own writes raise it: owned at 8 and loaded at 9 counts as restored.
TEST(SelectionInvariantTest, IntentRevisionCountsOnlyWithoutAMutation) {
    struct Case {
        const char* what;
        bool temporary;
        std::optional<std::uint64_t> owned;
        std::uint64_t loaded_revision;
        bool mutation, restored;
    };
    const std::vector<Case> cases = {
        {"no mutation, revision kept", false, std::nullopt, 7, false, true},
        {"no mutation, another client moved the intent", false, std::nullopt, 8, false, false},
        {"temporary connection restored at a higher revision", true, 8, 9, true, true},
        {"an owned intent alone is a mutation", false, 8, 9, true, true},
        {"a temporary connection alone is a mutation", true, std::nullopt, 9, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunEvidence run(connected_state());
        run.temporary = c.temporary;
        run.owned_revision = c.owned;
        // Just the loaded state moves and the snapshots stay at 7, so the verdict on the revision
        // comes from the loaded state.
        run.loaded.value().intent_revision = c.loaded_revision;
        const Value invariant = run.invariant();
        EXPECT_EQ(invariant["diagnosticMutationPerformed"], c.mutation);
        EXPECT_EQ(invariant["runtimeRestored"], c.restored);
        EXPECT_EQ(invariant["diagnosticOwnedIntentRevision"], json::or_null(c.owned));
    }
}

// Apart from the first, each case spoils one condition of a run in which nothing moved. The
// effective strategy and the applied revision count here too, and so does the type of a value: a
// revision of "7" is not the number 7. The baseline is left alone throughout.
TEST(SelectionInvariantTest, APreexistingFailureIsPreservedOnlyWhenNothingMovedAnywhere) {
    struct Case {
        const char* what;
        std::function<void(RunEvidence&)> change;
        bool preserved;
    };
    const std::vector<Case> cases = {
        {"the same error everywhere", [](RunEvidence&) {}, true},
        {"a snapshot error in one snapshot", [](RunEvidence& r) { r.during["snapshotError"] = "timeout"; }, false},
        {"a snapshot that is no object", [](RunEvidence& r) { r.after = "final"; }, false},
        {"a snapshot with another failure reason", [](RunEvidence& r) { r.before["failureReason"] = "other"; }, false},
        {"a snapshot revision as text", [](RunEvidence& r) { r.after["intentRevision"] = "7"; }, false},
        {"restoration concurrent-change", [](RunEvidence& r) { r.restoration["status"] = "concurrent-change"; }, false},
        {"restoration without status", [](RunEvidence& r) { r.restoration = Value::object(); }, false},
        {"a temporary connection", [](RunEvidence& r) { r.temporary = true; }, false},
        {"an owned intent", [](RunEvidence& r) { r.owned_revision = 8; }, false},
        {"loaded failure reason changed", [](RunEvidence& r) { r.loaded.value().failure_reason = "other"; }, false},
        {"loaded effective strategy changed",
         [](RunEvidence& r) { r.loaded.value().effective_ip_strategy = IpStrategy::Auto; }, false},
        {"loaded applied revision changed", [](RunEvidence& r) { r.loaded.value().applied_intent_revision = 8; }, false},
        {"loaded state recovered", [](RunEvidence& r) { r.loaded.value().runtime_status = RuntimeStatus::Off; }, false},
        {"the state read failed", [](RunEvidence& r) { r.loaded = fail("unreadable"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rebuilt for each case, as the change alters the evidence in place.
        RunEvidence run(error_state());
        c.change(run);
        EXPECT_EQ(run.invariant()["preexistingFailurePreserved"], c.preserved);
    }
    // The parts agree with each other here, and the rule still says false: equality alone is not
    // enough without an error in the baseline.
    RunEvidence connected(connected_state());
    EXPECT_FALSE(preexisting_failure_preserved(connected.loaded.value(), connected.baseline, connected.before,
                                               connected.during, connected.after))
        << "a runtime that was not in error has no failure to preserve";
}

TEST(OptionalValueTest, EnumerationsByTheirNamesElseNull) {
    // The names are the lower-case texts that the invariant writes under its proxy keys, and an
    // absent value becomes null rather than an empty string.
    EXPECT_EQ(optional_proxy_type_value(ProxyType::Tun), "tun");
    EXPECT_EQ(optional_proxy_type_value(ProxyType::Proxy), "proxy");
    EXPECT_EQ(optional_proxy_type_value(std::nullopt), nullptr);
    EXPECT_EQ(optional_proxy_mode_value(ProxyMode::Global), "global");
    EXPECT_EQ(optional_proxy_mode_value(ProxyMode::Rule), "rule");
    EXPECT_EQ(optional_proxy_mode_value(std::nullopt), nullptr);
}

}  // namespace selection_invariant_test
}  // namespace pyrrox::one_click
