/*
 * Checks the records a diagnostic run leaves about putting the user's network state back, and two
 * helpers used around connecting. The restoration evidence compares a baseline taken before the
 * run with the state read afterwards; the recovery record sums up the calls that brought the
 * network back; a link step then places each of the two inside the other. The inputs are plain
 * values and a fake clock, so no network or state file is involved. Most results are compared as
 * whole objects, which makes an added or missing key fail.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "services/diagnostics/one_click/after_connect_collection.h"
#include "services/diagnostics/one_click/restoration_recovery.h"
#include "services/diagnostics/one_click/runtime_after_step.h"
#include "support/fake_time.h"

namespace pyrrox::one_click {
namespace restoration_recovery_test {

using namespace std::chrono_literals;
using json::Value;
using runtime_state::PersistedRuntimeState;

DiagnosticBaseline baseline_of(const PersistedRuntimeState& state) { return DiagnosticBaseline::of(state); }

// The state before the run. session_active and desired_running are left at their defaults, and the
// cases that set them to true count on those being false.
PersistedRuntimeState user_state() {
    PersistedRuntimeState state;
    state.active_node_id = "n1";
    state.intent_revision = 5;
    state.settings_revision = 7;
    state.proxy_type = runtime_state::ProxyType::Proxy;
    state.proxy_mode = runtime_state::ProxyMode::Rule;
    state.kill_switch_enabled = true;
    state.requested_ip_strategy = runtime_state::IpStrategy::Auto;
    return state;
}

// With no intent of its own, the run cannot have caused any difference, so a changed setting is
// put down to someone else. The session flag is the exception: it may differ and the status
// remains "unchanged".
TEST(RestorationEvidence, ARunThatOwnsNoIntentComparesTheStateWithTheBaseline) {
    const DiagnosticBaseline baseline = baseline_of(user_state());
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each changes at
        // most one field, so a failure names the field responsible.
        void (*change)(PersistedRuntimeState&);
        const char* status;
    };
    const std::vector<Case> cases = {
        {"nothing moved", [](PersistedRuntimeState&) {}, "unchanged"},
        {"only the session", [](PersistedRuntimeState& s) { s.session_active = true; }, "unchanged"},
        {"the settings revision", [](PersistedRuntimeState& s) { s.settings_revision = 8; }, "concurrent-change"},
        {"the intent revision", [](PersistedRuntimeState& s) { s.intent_revision = 6; }, "concurrent-change"},
        {"the node", [](PersistedRuntimeState& s) { s.active_node_id.reset(); }, "concurrent-change"},
        {"the wish to run", [](PersistedRuntimeState& s) { s.desired_running = true; }, "concurrent-change"},
        {"the proxy type", [](PersistedRuntimeState& s) { s.proxy_type = runtime_state::ProxyType::Tun; },
         "concurrent-change"},
        {"the proxy mode", [](PersistedRuntimeState& s) { s.proxy_mode = runtime_state::ProxyMode::Global; },
         "concurrent-change"},
        {"the kill switch", [](PersistedRuntimeState& s) { s.kill_switch_enabled = false; }, "concurrent-change"},
        {"the IP strategy", [](PersistedRuntimeState& s) { s.requested_ip_strategy = runtime_state::IpStrategy::Ipv6; },
         "concurrent-change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts again from the user's state each time, so one case's change does not leak into
        // the next.
        PersistedRuntimeState after = user_state();
        c.change(after);
        const Value evidence = build_unowned_restoration_evidence(baseline, after);
        EXPECT_EQ(evidence["status"], c.status);
        EXPECT_EQ(evidence["selectedNodeIdBefore"], "n1");
        // A cleared node must appear as null in the evidence, which the case that resets
        // active_node_id exercises; selectionUnchanged is then false.
        EXPECT_EQ(evidence["selectedNodeIdAfter"], json::or_null(after.active_node_id));
        EXPECT_EQ(evidence["selectionUnchanged"], after.active_node_id == baseline.active_node_id);
        EXPECT_EQ(evidence["sessionActiveAfter"], after.session_active);
        EXPECT_EQ(evidence["desiredRunningAfter"], after.desired_running);
        EXPECT_EQ(evidence["intentRevisionAfter"], after.intent_revision);
        EXPECT_EQ(evidence["diagnosticOwnedIntentRevision"], nullptr);
        // The size catches keys that the lines above do not name.
        EXPECT_EQ(evidence.size(), 11u);
    }

    // When the state cannot be read, the baseline values are still reported, here "n1" and 5,
    // while the "after" values are null. selectionUnchanged is false because an unread state does
    // not prove the node stayed.
    const Value failed = build_unowned_restoration_evidence(baseline, fail("read runtime state file failed"));
    EXPECT_EQ(failed, (Value{{"status", "restore-failed"},
                             {"error", "read runtime state file failed"},
                             {"selectedNodeIdBefore", "n1"},
                             {"selectedNodeIdAfter", nullptr},
                             {"selectionUnchanged", false},
                             {"intentRevisionBefore", 5},
                             {"intentRevisionAfter", nullptr},
                             {"diagnosticOwnedIntentRevision", nullptr}}));
}

TEST(NetworkRecoveryRecord, EveryFormAndTheCrossLinks) {
    // The fully successful set of calls. The later cases copy it and spoil one or two members, so
    // each differs from it by just what it tests.
    RecoveryCalls clean;
    clean.restored_revision = 7;
    clean.wait_trace = Value{{"status", "matched"}};
    const Value restored = build_network_recovery_record(clean);
    EXPECT_EQ(restored, (Value{{"status", "restored"},
                               {"restoredIntentRevision", 7},
                               {"hostStartError", nullptr},
                               {"refreshBeforeWaitError", nullptr},
                               {"refreshAfterWaitError", nullptr},
                               {"waitTrace", {{"status", "matched"}}}}));

    // Any one failed call, the wait still matched: a warning.
    for (Value RecoveryCalls::*error : {&RecoveryCalls::host_start_error, &RecoveryCalls::refresh_before_wait_error,
                                        &RecoveryCalls::refresh_after_wait_error}) {
        RecoveryCalls calls = clean;
        // Writes through a pointer to member, so the same body covers all three error fields.
        calls.*error = "refused";
        const Value record = build_network_recovery_record(calls);
        EXPECT_EQ(record["status"], "restored-with-observability-warning");
        // Translates the member under test to its JSON key, proving that each error lands under
        // its own name.
        EXPECT_EQ(record[error == &RecoveryCalls::host_start_error ? "hostStartError"
                         : error == &RecoveryCalls::refresh_before_wait_error ? "refreshBeforeWaitError"
                                                                              : "refreshAfterWaitError"],
                  "refused");
    }

    // Both a wait failure and a host start error are set, to show which one decides. The wait
    // wins: the status is "restore-failed" and not the warning, and its text becomes the error,
    // while the host's error and the restored revision are still reported beside it.
    RecoveryCalls timed_out = clean;
    timed_out.wait_failure = "timed out waiting for runtime stop";
    timed_out.host_start_error = "refused";
    const Value failed = build_network_recovery_record(timed_out);
    EXPECT_EQ(failed["status"], "restore-failed");
    EXPECT_EQ(failed["error"], "timed out waiting for runtime stop");
    EXPECT_EQ(failed["hostStartError"], "refused");
    EXPECT_EQ(failed["restoredIntentRevision"], 7);

    // Nothing restored: the revocation's own status and text, when they are text.
    EXPECT_EQ(build_unrestored_recovery_record(Value{{"status", "concurrent-change"}, {"error", "changed"}}),
              (Value{{"status", "concurrent-change"}, {"error", "changed"}}));
    // Values of the wrong type are not copied. The number 3 and the null each fall back to a fixed
    // text, so both fields are strings in any case.
    EXPECT_EQ(build_unrestored_recovery_record(Value{{"status", 3}, {"error", nullptr}}),
              (Value{{"status", "restore-failed"}, {"error", "diagnostic runtime intent could not be restored"}}));
    // An input that is not an object at all takes the same fallback.
    EXPECT_EQ(build_unrestored_recovery_record(Value("odd")),
              (Value{{"status", "restore-failed"}, {"error", "diagnostic runtime intent could not be restored"}}));

    Value restoration{{"status", "intent-restored"}};
    Value record{{"status", "restored"}};
    // Both arguments are changed. The record receives the restoration as it was before linking,
    // then the restoration receives the finished record, so the nesting ends there: the innermost
    // copy has no networkRecovery key.
    link_restoration_and_recovery(restoration, record);
    EXPECT_EQ(record, (Value{{"status", "restored"}, {"selectionRestoration", {{"status", "intent-restored"}}}}));
    EXPECT_EQ(restoration["networkRecovery"], record);
    EXPECT_EQ(restoration["networkRecovery"]["selectionRestoration"], (Value{{"status", "intent-restored"}}));
}

// The flag and stage are passed together and written through to the test's own variables, so later
// calls see what earlier ones set.
TEST(CollectionDeadline, TheRuntimeAfterCheckSetsTheFlagOnceSpentAndKeepsAnEarlierStage) {
    pyrrox::testing::FakeTime time;
    const auto start = time.steady_now();
    bool timed_out = false;
    std::optional<std::string> stage;
    // One millisecond short of the 30 s budget: neither variable may be touched.
    time.advance(29999ms);
    EXPECT_FALSE(check_collection_deadline(start, 30s, {timed_out, stage}, time));
    EXPECT_FALSE(timed_out);
    EXPECT_EQ(stage, std::nullopt);
    time.advance(1ms);  // exactly the budget counts as spent
    EXPECT_TRUE(check_collection_deadline(start, 30s, {timed_out, stage}, time));
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(stage, "runtime-after");
    // Asking again after the budget is spent gives the same answer.
    EXPECT_TRUE(check_collection_deadline(start, 30s, {timed_out, stage}, time));

    // A stage that is already filled in names where time ran out first, so this later check must
    // not overwrite it with "runtime-after".
    std::optional<std::string> earlier = "preflight";
    EXPECT_TRUE(check_collection_deadline(start, 30s, {timed_out, earlier}, time));
    EXPECT_EQ(earlier, "preflight");
    // A clock that reads earlier than the start spends nothing.
    EXPECT_FALSE(check_collection_deadline(start + 1h, 30s, {timed_out, stage}, time));
}

// The wait's last snapshot is preferred over the phase's own entry, which in this case is just a
// note that the snapshot was supplied elsewhere.
TEST(SystemSnapshotAfter, TheTakeoverWaitsLastSnapshotWhenItIsAnObject) {
    const Value phase{{"label", "after-connect"}, {"skipped", "system snapshot was supplied by system takeover wait"}};
    const Value last{{"label", "takeover"}, {"processes", Value::array()}};
    EXPECT_EQ(system_snapshot_after(Value{{"status", "matched"}, {"lastSnapshot", last}}, phase), last);
    // Null, plain text and a trace that is not an object each lead back to the phase value, so the
    // result is never a null or a bare string here.
    EXPECT_EQ(system_snapshot_after(Value{{"status", "timeout"}, {"lastSnapshot", nullptr}}, phase), phase);
    EXPECT_EQ(system_snapshot_after(Value{{"lastSnapshot", "text"}}, phase), phase);
    EXPECT_EQ(system_snapshot_after(Value(), phase), phase);
}

}  // namespace restoration_recovery_test
}  // namespace pyrrox::one_click
