// The listener-health summary over a trace's events: how an in-window event
// is classified and counted (first match), which events qualify and which lie
// in the report's 300 s window, the identity that makes repeats one
// observation, the sample cap, and the independent evidence that never moves
// the verdict.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/listener_health.h"

namespace pyrrox::diagnostic_checks {
namespace listener_health_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;

// The 300 s window therefore runs from 00:05:00 to 00:10:00, and the default event at 00:09:00
// lies well inside it.
constexpr const char* kReportAt = "2026-01-01T00:10:00Z";
// The messages are compared in full, so a change of wording in the summary has to be made here
// too. They also tell apart results with equal status: kConflict and kLimited both come with
// Limited.
constexpr const char* kWarn =
    "Same-event listener verification recorded a foreign owner or a real local probe failure; this is separate from "
    "owner-table observability";
constexpr const char* kConflict =
    "Native owner observation disagreed with successful same-event local protocol verification; classify as limited "
    "observability, not a proven connection outage";
constexpr const char* kLimited =
    "Native listener evidence is negative, incomplete or historical without complete same-event verification; no "
    "listener identity or business failure is inferred";
constexpr const char* kSkipped = "No runtime listener-health verification event was captured";
constexpr const char* kPass = "Available runtime listener observations did not establish an owner/protocol conflict";

// A listener event at 00:09:00, its observation showing no SOCKS owner.
json::Value event(const std::string& details_extra = "{}", const std::string& at = "2026-01-01T00:09:00Z",
                  const std::string& stage = "runtime.health.listeners.verification") {
    // The empty SOCKS list together with a matched owner that is present but null makes an owner
    // gap. The listener count of -1 is there to show that a negative count is reported as null.
    json::Value out = json::Value::parse(R"({"details": {"observation": {"managedProcessPid": 42,
      "socksOwnerPids": [], "httpOwnerPids": [42], "matchedOwnerPid": null, "nativeTcpRowCount": 9,
      "nativeListenerCount": -1}}})");
    out["at"] = at;
    out["stage"] = stage;
    // A merge patch goes into nested objects, replaces arrays whole and removes a key whose patch
    // value is null. Patching managedProcessPid thus keeps the rest of the observation, while
    // {"observation": "none"} replaces the object altogether.
    out["details"].merge_patch(json::Value::parse(details_extra));
    return out;
}

// The verification is assigned and not merged, so it may be of any JSON kind, including a plain
// string, and nulls inside it are kept.
json::Value with_verification(const json::Value& verification) {
    json::Value out = event();
    out["details"]["observation"]["runtimeVerification"] = verification;
    return out;
}

// String literals pick this overload, so the argument is JSON text: a plain string needs its own
// quotes inside the literal, as in R"("checked")".
json::Value with_verification(const char* verification) { return with_verification(json::Value::parse(verification)); }

// Limited, its owner observation managed, all four probes true, the process
// stable: with an owner gap, a same-event conflict; `patch` changes it.
json::Value conflict_verification(const char* patch = "{}") {
    // Because this is a merge patch, {"httpProtocolReady": null} takes the probe value away and
    // does not set it to null.
    json::Value out = json::Value::parse(R"({"status": "limited", "ownerObservation": "managed",
      "socksTcpReachable": true, "httpTcpReachable": true, "socksProtocolReady": true, "httpProtocolReady": true,
      "managedProcessStable": true})");
    out.merge_patch(json::Value::parse(patch));
    return out;
}

// Keeps the verification that would make a conflict and changes the native observation, so a row
// built with it tests the owner gap alone.
json::Value conflict_event(const char* observation_patch) {
    json::Value out = with_verification(conflict_verification());
    out["details"]["observation"].merge_patch(json::Value::parse(observation_patch));
    return out;
}

// The trace has no attempts and no id, just the events, so what a test passes is what the summary
// finds. An empty list gives a trace without events, not a null trace.
RunnerInput input_with(std::vector<json::Value> events) {
    RunnerInput input;
    input.generated_at = kReportAt;
    input.runtime_attempt_trace = json::Value{{"events", std::move(events)}};
    return input;
}

TEST(ListenerHealth, InWindowEventsAreClassifiedByTheFirstMatch) {
    // The four counts are those of the whole trace. An event with a same-event conflict is also a
    // limited one, so it adds one to both, whereas a foreign owner or a local failure adds to its
    // own count and not to the limited one.
    struct Row {
        const char* name;
        std::vector<json::Value> events;
        unsigned limited, conflicts, foreign, local;
        DiagnosticStatus status;
        const char* message;
    };
    // A conflict needs an owner gap, four true probes, a process stable as a boolean, and an owner
    // observation of "managed" or "unavailable"; losing one of these leaves the event limited. A
    // gap is an empty owner list with a matched owner that is present and null, or a native error
    // that is not empty. Foreign needs both the status and the owner observation, and a local
    // failure needs "unready" with a probe that is false: "no" or a missing value does not count.
    // In the last row, pid 43 keeps the second event from merging with the first.
    const std::vector<Row> rows = {
        {"a same-event conflict", {with_verification(conflict_verification())}, 1, 1, 0, 0,
         DiagnosticStatus::Limited, kConflict},
        {"not stable: limited, no conflict",
         {with_verification(conflict_verification(R"({"managedProcessStable": "yes"})"))}, 1, 0, 0, 0,
         DiagnosticStatus::Limited, kLimited},
        {"a probe value absent", {with_verification(conflict_verification(R"({"httpProtocolReady": null})"))}, 1, 0,
         0, 0, DiagnosticStatus::Limited, kLimited},
        {"owner observation compared exactly",
         {with_verification(conflict_verification(R"({"ownerObservation": "Managed"})"))}, 1, 0, 0, 0,
         DiagnosticStatus::Limited, kLimited},
        {"an unavailable owner observation",
         {with_verification(conflict_verification(R"({"ownerObservation": "unavailable"})"))}, 1, 1, 0, 0,
         DiagnosticStatus::Limited, kConflict},
        {"no owner gap: owners on both listeners", {conflict_event(R"({"socksOwnerPids": [42]})")}, 1, 0, 0, 0,
         DiagnosticStatus::Limited, kLimited},
        {"no owner gap: the matched owner absent", {conflict_event(R"({"matchedOwnerPid": null})")}, 1, 0, 0, 0,
         DiagnosticStatus::Limited, kLimited},
        {"an owner gap from the native error alone",
         {conflict_event(R"({"socksOwnerPids": [42], "nativeObservationError": "denied"})")}, 1, 1, 0, 0,
         DiagnosticStatus::Limited, kConflict},
        {"an empty native error is no gap",
         {conflict_event(R"({"socksOwnerPids": [42], "nativeObservationError": ""})")}, 1, 0, 0, 0,
         DiagnosticStatus::Limited, kLimited},
        {"a foreign owner", {with_verification(R"({"status": "foreign-owner", "ownerObservation": "foreign"})")}, 0,
         0, 1, 0, DiagnosticStatus::Warn, kWarn},
        {"foreign status, managed owner", {with_verification(R"({"status": "foreign-owner",
           "ownerObservation": "managed"})")}, 1, 0, 0, 0, DiagnosticStatus::Limited, kLimited},
        {"unready with a failed probe", {with_verification(R"({"status": "unready", "socksTcpReachable": true,
           "httpProtocolReady": false})")}, 0, 0, 0, 1, DiagnosticStatus::Warn, kWarn},
        {"unready without probe values", {with_verification(R"({"status": "unready", "httpTcpReachable": "no"})")},
         1, 0, 0, 0, DiagnosticStatus::Limited, kLimited},
        {"a verification of another kind still counts", {with_verification(R"("checked")")}, 1, 0, 0, 0,
         DiagnosticStatus::Limited, kLimited},
        {"no verification, a gap, the process running", {event(R"({"health": {"processRunning": true}})")}, 1, 0, 0,
         0, DiagnosticStatus::Limited, kLimited},
        {"no verification, a gap, the process not running", {event(R"({"health": {"processRunning": "true"}})")}, 0,
         0, 0, 0, DiagnosticStatus::Pass, kPass},
        {"a foreign owner beside a conflict",
         {with_verification(conflict_verification()),
          event(R"({"observation": {"managedProcessPid": 43, "runtimeVerification": {"status": "foreign-owner",
             "ownerObservation": "foreign"}}})")},
         1, 1, 1, 0, DiagnosticStatus::Warn, kWarn},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The warning outranks the conflict: in the last row one limited conflict and one foreign
        // owner give Warn with kWarn, while the counts still report both.
        const DiagnosticCheckResult check = summarize_runtime_health_events(input_with(row.events));
        EXPECT_EQ(check.name, "runtime-listener-observation-consistency");
        EXPECT_EQ(check.status, row.status);
        EXPECT_EQ(check.message, row.message);
        EXPECT_EQ(check.details["limitedObservationCount"], row.limited);
        EXPECT_EQ(check.details["sameEventConflictCount"], row.conflicts);
        EXPECT_EQ(check.details["foreignOwnerCount"], row.foreign);
        EXPECT_EQ(check.details["localFailureCount"], row.local);
        // The category depends on the verdict, so a pass is filed under observability as well.
        EXPECT_EQ(check.details["reasonCategory"], row.status == DiagnosticStatus::Warn ? "runtime" : "observability");
        // Holds only if the events of a row differ in time, stage or managed pid. Two events equal
        // in all three would be counted once and fail here.
        EXPECT_EQ(check.details["observedEventCount"], row.events.size());
        // Has to stop the test when the number is wrong, since the next line reads the first
        // sample.
        ASSERT_EQ(check.details["samples"].size(), row.events.size());
        // The first sample belongs to the first event of the row, so in a row of several events
        // the conflicting one must be listed first.
        EXPECT_EQ(check.details["samples"][0]["sameEventObservationConflict"], row.conflicts > 0);
    }
}

TEST(ListenerHealth, QualifyingEventsAndTheirWindow) {
    // An observed event is one whose stage and observation qualify; an unscoped one is also
    // observed but cannot be placed in the window. An unscoped event therefore raises both counts
    // and leaves no sample.
    struct Row {
        const char* name;
        const char* report_at;
        json::Value event;
        unsigned observed, unscoped;
        const char* sampled_stage;  // null: no sample
        DiagnosticStatus status;
    };
    const std::string listener = "runtime.health.listeners.confirmed";
    // Both ends of the window belong to it: 08:05:00+08:00 is 00:05:00Z, exactly 300 s before the
    // report, and still counts, while one nanosecond outside either end does not. A stage under
    // the dotted prefix that is not a known one is sampled as "runtime.health.listeners.other", so
    // its own text does not reach the report. Without the final dot the stage does not qualify at
    // all, and with no qualifying event the check is skipped.
    const std::vector<Row> rows = {
        {"at the report instant", kReportAt, event("{}", "2026-01-01T00:10:00Z"), 1, 0, "runtime.health.listeners.verification",
         DiagnosticStatus::Pass},
        {"at the window's start, in another offset", kReportAt, event("{}", "2026-01-01T08:05:00+08:00", listener), 1,
         0, "runtime.health.listeners.confirmed", DiagnosticStatus::Pass},
        {"a nanosecond before the window", kReportAt, event("{}", "2026-01-01T00:04:59.999999999Z"), 1, 1, nullptr,
         DiagnosticStatus::Limited},
        {"a nanosecond after the report", kReportAt, event("{}", "2026-01-01T00:10:00.000000001Z"), 1, 1, nullptr,
         DiagnosticStatus::Limited},
        {"no instant", kReportAt, event("{}", "yesterday"), 1, 1, nullptr, DiagnosticStatus::Limited},
        {"no report instant", "now", event(), 1, 1, nullptr, DiagnosticStatus::Limited},
        {"the recovery stage", kReportAt, event("{}", "2026-01-01T00:09:00Z", "runtime-health-recovery"), 1, 0,
         "runtime-health-recovery", DiagnosticStatus::Pass},
        {"the prefix alone", kReportAt, event("{}", "2026-01-01T00:09:00Z", "runtime.health.listeners."), 1, 0,
         "runtime.health.listeners.other", DiagnosticStatus::Pass},
        {"an unlisted listener stage", kReportAt, event("{}", "2026-01-01T00:09:00Z", "runtime.health.listeners.x"),
         1, 0, "runtime.health.listeners.other", DiagnosticStatus::Pass},
        {"the prefix without its dot", kReportAt, event("{}", "2026-01-01T00:09:00Z", "runtime.health.listeners"), 0,
         0, nullptr, DiagnosticStatus::Skipped},
        {"no observation object", kReportAt, event(R"({"observation": "none"})"), 0, 0, nullptr,
         DiagnosticStatus::Skipped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RunnerInput input = input_with({row.event});
        // Replaces the usual report time. With "now", which is no instant, there is no window to
        // place events in, so even a well-timed event becomes unscoped and the result is limited.
        input.generated_at = row.report_at;
        const DiagnosticCheckResult check = summarize_runtime_health_events(input);
        EXPECT_EQ(check.details["observedEventCount"], row.observed);
        EXPECT_EQ(check.details["unscopedEventCount"], row.unscoped);
        EXPECT_EQ(check.status, row.status);
        // Unscoped and unqualified events must leave an empty array, not a null; the loop then
        // moves on because there is no first sample to read.
        if (!row.sampled_stage) {
            EXPECT_EQ(check.details["samples"], json::Value::array());
            continue;
        }
        ASSERT_EQ(check.details["samples"].size(), 1u);
        EXPECT_EQ(check.details["samples"][0]["stage"], row.sampled_stage);
    }
}

TEST(ListenerHealth, RepeatedEventsAreOneObservationSampledFromTheirFirstOccurrence) {
    // This event and the next share time, stage and managed pid but differ in verification and
    // message, which shows that the last two are not part of the identity.
    json::Value first = with_verification(R"({"status": "first"})");
    first["message"] = "one";
    json::Value repeat = with_verification(R"({"status": "second"})");
    repeat["message"] = "two";
    // Same time and stage as the others and a different pid, which is enough to make it a second
    // observation.
    json::Value other_pid = event(R"({"observation": {"managedProcessPid": 7}})");
    RunnerInput input;
    input.generated_at = kReportAt;
    // The trace has the id of its listed attempt, so it is not appended as another attempt, yet
    // its own events must still be read, or pid 7 would be lost. The attempt's events come before
    // the trace's, which makes "first" the occurrence that is kept.
    input.runtime_attempt_trace = json::Value{
        {"attempts", json::Value::array({json::Value{{"attemptId", "a"}, {"events", json::Value::array({first})}}})},
        {"attemptId", "a"},
        {"events", json::Value::array({repeat, other_pid})}};
    const json::Value details = summarize_runtime_health_events(input).details;
    // Three events give two observations: the pair with pid 42 and the one with pid 7.
    EXPECT_EQ(details["observedEventCount"], 2u);
    ASSERT_EQ(details["samples"].size(), 2u);
    // The whole sample is compared, so a field added to it shows up here. The message is not
    // carried over, the time is rewritten with +00:00, the count of -1 becomes null, and
    // processRunning is null because the event has no health object.
    EXPECT_EQ(details["samples"][0], json::Value::parse(R"({"at": "2026-01-01T00:09:00+00:00",
      "stage": "runtime.health.listeners.verification", "nativeOwnerGap": true, "processRunning": null,
      "nativePortsReady": null, "nativeTcpRowCount": 9, "nativeListenerCount": null,
      "sameEventObservationConflict": false, "runtimeVerification": {"status": "first"}})"));
    // An event without a verification gives a null here, not an empty object.
    EXPECT_EQ(details["samples"][1]["runtimeVerification"], nullptr);
}

TEST(ListenerHealth, AtMostSixteenSamples) {
    // 16 fills the cap exactly and must not be called truncated; 17 is the first count that is.
    for (unsigned count : {16u, 17u, 20u}) {
        SCOPED_TRACE(count);
        std::vector<json::Value> events;
        for (unsigned i = 0; i < count; ++i) {
            char at[32];
            // The second makes the events distinct. With one shared time they would merge into a
            // single observation, and the cap would not be reached. The last is 00:09:19, still
            // inside the window.
            std::snprintf(at, sizeof at, "2026-01-01T00:09:%02uZ", i);
            events.push_back(event("{}", at));
        }
        const json::Value details = summarize_runtime_health_events(input_with(events)).details;
        // The cap applies to the samples and not to the count, so 20 events are reported as 20
        // beside 16 samples.
        EXPECT_EQ(details["observedEventCount"], count);
        EXPECT_EQ(details["samples"].size(), 16u);
        EXPECT_EQ(details["samplesTruncated"], count > 16);
    }
}

TEST(ListenerHealth, IndependentEvidenceIsReportedButNeverMovesTheVerdict) {
    struct Row {
        const char* name;
        const char* proxy_after;
        const char* probe;
        bool target_success, usable_throughput;
    };
    // One reachable target among several is enough. Values are matched strictly: the text "true"
    // is not a true boolean, "OK" is not "ok", and a localProxyAfter key is not read in place of
    // localProxy.
    const std::vector<Row> rows = {
        {"both observed", R"({"localProxy": {"targets": [{"reachable": false}, {"reachable": true}]}})",
         R"({"status": "ok", "measurementUsable": true})", true, true},
        {"unreachable, usable not a boolean", R"({"localProxy": {"targets": [{"reachable": "true"}]}})",
         R"({"status": "ok", "measurementUsable": "true"})", false, false},
        {"no local proxy, status in another case", R"({"localProxyAfter": {}})",
         R"({"status": "OK", "measurementUsable": true})", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With no listener events the verdict is Skipped whatever the other evidence says, so an
        // effect of the proxy targets or the throughput on it would show at once.
        RunnerInput input = input_with({});
        input.proxy_diagnostics_after = json::Value::parse(row.proxy_after);
        input.throughput_probe = json::Value::parse(row.probe);
        const DiagnosticCheckResult check = summarize_runtime_health_events(input);
        EXPECT_EQ(check.status, DiagnosticStatus::Skipped);
        EXPECT_EQ(check.message, kSkipped);
        // Success seen elsewhere is reported beside the verdict as its own field, since it does
        // not show which process owned the listener at the time of an event.
        EXPECT_EQ(check.details["independentProxyTargetSuccessObserved"], row.target_success);
        EXPECT_EQ(check.details["independentUsableThroughputObserved"], row.usable_throughput);
        EXPECT_EQ(check.details["confidence"], "medium");
        EXPECT_EQ(check.details["evidenceSource"], "runtimeAttemptTrace");
        EXPECT_EQ(check.details["historyWindowSeconds"], 300u);
        EXPECT_EQ(check.details["evidenceScope"], "same-event-listener-verification");
        EXPECT_EQ(check.details["independentProbeEvidenceScope"], "report-window-only-not-same-event-pid-ownership");
    }
    // Nothing but the report time is set, so the trace is not even an object. This has to end as
    // Skipped like an empty event list, not as an error.
    RunnerInput null_trace;
    null_trace.generated_at = kReportAt;
    EXPECT_EQ(summarize_runtime_health_events(null_trace).status, DiagnosticStatus::Skipped);
}

}  // namespace listener_health_test
}  // namespace pyrrox::diagnostic_checks
