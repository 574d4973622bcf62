// The runtime attempt trace section: its three checks whatever the input, the
// listener-health summary appended as returned; the six freshness rows (equal
// instants neither earlier nor later), the capture and status table, the
// untrimmed run start and the session before; one attempt's summary; and the
// rebuild walk: clusters broken by a revision change or an interposed
// attempt but not by a duplicate, the 120 s trim to the nanosecond, the
// window's two inclusive ends, unscoped records and an incomplete history.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/json/writer.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/checks/attempt_correlation.h"
#include "services/diagnostics/checks/listener_health.h"
#include "services/diagnostics/evaluation/clean_snapshot.h"
#include "services/diagnostics/sections/attempt_trace_checks.h"
#include "services/diagnostics/sections/runtime_attempt_trace_section.h"

namespace pyrrox::diagnostic_sections {
namespace runtime_attempt_trace_section_test {

using diagnostic_evaluation::testing::parsed;
using diagnostic_evidence::RecordTimeWindow;
using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using timestamp::Instant;
using Edit = std::function<void(RunnerInput&)>;

// EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that returns a
// value. A literal that does not parse fails the test with its text, and the default instant lets
// the remaining checks run.
Instant at(const char* text) {
    auto instant = timestamp::parse_rfc3339(text);
    EXPECT_TRUE(instant) << text;
    return instant.value_or(Instant{});
}

// Each trace is malformed in its own way: null, a list, a string, or an object whose members have
// the wrong kinds. The section must neither throw nor drop a check for any of them, so readers may
// rely on the three positions.
TEST(RuntimeAttemptTraceSection, HoldsItsThreeChecksWhateverTheTrace) {
    for (const char* trace : {"null", "[1, 2]", R"("trace")", R"({"attemptId": 5, "events": "x"})",
                              R"({"attempts": {"attemptId": "a"}, "historyMalformedLineCount": -1})"}) {
        RunnerInput input;
        input.runtime_attempt_trace = parsed(trace);
        input.generated_at = "2026-01-02T03:10:00+00:00";
        const DiagnosticSection section = build_runtime_attempt_trace_section(input);
        EXPECT_EQ(section.key, "runtime-attempt-trace");
        EXPECT_EQ(section.title, "Runtime Attempt Trace");
        // ASSERT, since the lines below index the items; a shorter list would be read out of
        // bounds.
        ASSERT_EQ(section.items.size(), 3u) << trace;
        EXPECT_EQ(section.items[0].name, "runtime-attempt-trace");
        EXPECT_EQ(section.items[1].name, "runtime-health-rebuild-loop");
        // The third item is compared with a direct call on the same input, not with fixed text.
        // Wording changes in the listener-health check therefore leave this test alone, while any
        // alteration by the section fails it.
        EXPECT_EQ(section.items[2], diagnostic_checks::summarize_runtime_health_events(input)) << trace;
    }
    // A default input has neither a trace nor a report time. The trace check is Limited because
    // evidence is missing; the rebuild check is Skipped, as with no recovery there is nothing to
    // judge.
    const DiagnosticSection section = build_runtime_attempt_trace_section(RunnerInput{});
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Limited);
    EXPECT_EQ(section.items[0].message, "Runtime attempt trace was not captured for this diagnostic run");
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Skipped);
}

// The classification is an ordered list of conditions in which the first match wins, so several
// rows also satisfy a later condition to pin the order.
TEST(RuntimeAttemptTraceSection, FreshnessTakesTheFirstOfItsSixRows) {
    const Instant run = at("2026-01-02T03:00:00Z");
    const Instant before_run = at("2026-01-02T02:59:00Z");
    const Instant earlier = at("2026-01-02T02:50:00Z");
    // This window runs from 02:50 to 02:59, wholly before the run start at 03:00, so rows using it
    // get past the current-window test and are decided by the session arguments alone.
    const RecordTimeWindow ended_before{earlier, before_run};
    struct Row {
        const char* name;
        std::optional<Instant> run_start;
        RecordTimeWindow window;
        // temporary means that the run opened its own connection; active means that a session was
        // already up before the run.
        bool temporary, active;
        std::optional<Instant> connection_start;
        const char* scope;
        bool current;
    };
    // The first row's window ends at 03:00 and a session is active, yet without a run start
    // neither counts. A window from 03:00 back to 02:50 is an invalid time, not a historical
    // trace. "An end at the run start" is temporary but still current, so the window is tested
    // before the connection kind. "The run's own connection" also has an active session reaching
    // back to 02:50, so the temporary flag must be tested before reuse. For reuse, an end of
    // 02:59:00 matches a session start of 02:59:00 but not one of 02:59:30.
    const Row rows[] = {
        {"no run start", std::nullopt, {earlier, run}, false, true, earlier, "diagnostic-start-missing", false},
        {"no window start", run, {std::nullopt, run}, false, false, std::nullopt, "trace-time-missing-or-invalid",
         false},
        {"no window end", run, {earlier, std::nullopt}, false, false, std::nullopt, "trace-time-missing-or-invalid",
         false},
        {"an end before its start", run, {run, earlier}, false, false, std::nullopt, "trace-time-missing-or-invalid",
         false},
        {"a window of one instant at the run start", run, {run, run}, false, false, std::nullopt,
         "current-diagnostic-window", true},
        {"an end at the run start", run, {earlier, run}, true, false, std::nullopt, "current-diagnostic-window", true},
        {"the run's own connection", run, ended_before, true, true, earlier, "historical-trace", false},
        {"into the session before", run, ended_before, false, true, earlier, "reused-existing-session", true},
        {"ending as the session started", run, ended_before, false, true, before_run, "reused-existing-session",
         true},
        {"ending before the session started", run, ended_before, false, true, at("2026-01-02T02:59:30Z"),
         "historical-trace", false},
        {"no session before", run, ended_before, false, false, earlier, "historical-trace", false},
        {"no session start", run, ended_before, false, true, std::nullopt, "historical-trace", false},
    };
    for (const Row& row : rows) {
        const TraceFreshness freshness =
            classify_trace_freshness(row.run_start, row.window, row.temporary, row.active, row.connection_start);
        EXPECT_EQ(freshness.evidence_scope, row.scope) << row.name;
        EXPECT_EQ(freshness.current, row.current) << row.name;
    }
    // Two different outcomes share the scope "historical-trace", so the table can't tell them
    // apart. Only the reason text shows whether the run's own temporary connection or the lack of
    // a matching session decided.
    EXPECT_EQ(classify_trace_freshness(run, ended_before, true, true, earlier).reason,
              "runtime attempt trace finished before the temporary diagnostic connection started");
    EXPECT_EQ(classify_trace_freshness(run, ended_before, false, false, earlier).reason,
              "runtime attempt trace belongs to an earlier session or diagnostic run");
}

// The trace of a connect that ran from 03:00:05 to 03:00:09 of a run that
// started at 03:00:00.
RunnerInput current_input() {
    // The start is written as 05:00:05+02:00, which is 03:00:05 UTC, so an offset that is ignored
    // would shift the window by two hours. No finishedAt is given: the end has to come from the
    // latest event, at 03:00:09.250.
    RunnerInput input;
    input.diagnostic_started_at = "2026-01-02T03:00:00+00:00";
    input.generated_at = "2026-01-02T03:01:00+00:00";
    input.runtime_attempt_trace = parsed(R"({"attemptId": "a-1", "owner": "runtime-host", "finalStatus": "ok",
      "startedAt": "2026-01-02T05:00:05+02:00",
      "events": [{"at": "2026-01-02T03:00:05Z", "stage": "attempt", "status": "ok",
                  "details": {"startCause": "user-connect", "operationKind": "connect", "intentRevision": 4}},
                 {"at": "2026-01-02T03:00:09.250Z", "stage": "connected", "status": "ok"}]})");
    return input;
}

// The same trace as of a connect that ended a minute before the run.
void ended_before_run(RunnerInput& input) {
    // Only the trace's own start and finish move; the events keep their times after 03:00:00. Rows
    // built on this therefore also show that recorded times take precedence over event times,
    // since an end taken from the events would make the trace current.
    input.runtime_attempt_trace["startedAt"] = "2026-01-02T02:58:30Z";
    input.runtime_attempt_trace["finishedAt"] = "2026-01-02T02:59:00Z";
}

// Pass needs two things at once: a captured trace (a string id and at least one event) and a scope
// that counts as current for this run. A reused session counts as current too.
TEST(RuntimeAttemptTraceSection, TheTraceCheckPassesOnlyForACapturedTraceOfThisRun) {
    const char* kHistorical =
        "Only a historical or otherwise unscoped runtime attempt trace was available; the current diagnostic "
        "lifecycle was not captured";
    const char* kMissing = "Runtime attempt trace was not captured for this diagnostic run";
    // The returned edit runs later, after this call has ended, so key and value are captured by
    // copy. The keys are string literals, whose storage outlives the table.
    auto trace = [](const char* key, json::Value value) {
        return [key, value](RunnerInput& i) { i.runtime_attempt_trace[key] = value; };
    };
    struct Row {
        const char* name;
        Edit edit;
        DiagnosticStatus status;
        const char* message;
        const char* confidence;
        const char* scope;
    };
    // The kind of a value matters, not whether it is empty: a final error of "" is a string and
    // warns, while the number 5 is ignored; an id of "" counts as captured, while the number 1
    // does not. Rows without a captured trace keep the scope "current-diagnostic-window", because
    // the scope comes from the times and is worked out even when the status is Limited for another
    // reason.
    const Row rows[] = {
        {"current", [](RunnerInput&) {}, DiagnosticStatus::Pass,
         "Runtime attempt trace was captured for the connection lifecycle", "high", "current-diagnostic-window"},
        {"an empty final error", trace("finalError", ""), DiagnosticStatus::Warn,
         "Runtime attempt trace captured a failed connection stage", "high", "current-diagnostic-window"},
        {"a final error of another kind", trace("finalError", 5), DiagnosticStatus::Pass,
         "Runtime attempt trace was captured for the connection lifecycle", "high", "current-diagnostic-window"},
        {"no events", [](RunnerInput& i) { i.runtime_attempt_trace.erase("events"); }, DiagnosticStatus::Limited,
         kMissing, "medium", "current-diagnostic-window"},
        {"an empty event list", trace("events", json::Value::array()), DiagnosticStatus::Limited, kMissing, "medium",
         "current-diagnostic-window"},
        {"an id of another kind", trace("attemptId", 1), DiagnosticStatus::Limited, kMissing, "medium",
         "current-diagnostic-window"},
        {"an empty id", trace("attemptId", ""), DiagnosticStatus::Pass,
         "Runtime attempt trace was captured for the connection lifecycle", "high", "current-diagnostic-window"},
        {"finished before the run",
         [](RunnerInput& i) {
             // The helper goes first because it sets finishedAt as well. The next line then moves
             // the end to one millisecond before the run start, close enough to show that the
             // comparison is not made in whole seconds.
             ended_before_run(i);
             i.runtime_attempt_trace["finishedAt"] = "2026-01-02T02:59:59.999Z";
         },
         DiagnosticStatus::Limited, kHistorical, "medium", "historical-trace"},
        {"a run start with a leading space",
         [](RunnerInput& i) { i.diagnostic_started_at = " 2026-01-02T03:00:00+00:00"; }, DiagnosticStatus::Limited,
         kHistorical, "medium", "diagnostic-start-missing"},
        {"a run start of Unicode white space", [](RunnerInput& i) { i.diagnostic_started_at = "\u3000\t"; },
         DiagnosticStatus::Limited, kHistorical, "medium", "diagnostic-start-missing"},
        {"the session before in capitals",
         [](RunnerInput& i) {
             // With the trace ending at 02:59:00, only a session that was up by then can make it
             // count.
             ended_before_run(i);
             // Three rules meet here: the status is matched without regard to case, a matching
             // status is enough even though sessionActive is false, and a connectionStartedAt that
             // does not parse gives way to startedAt. The session start becomes 02:58:00, before
             // the trace's end at 02:59:00, so the session is reused.
             i.before_runtime = parsed(R"({"sessionActive": false, "runtimeStatus": "CONNECTED",
               "connectionStartedAt": "soon", "startedAt": "2026-01-02T02:58:00Z"})");
         },
         DiagnosticStatus::Pass, "Runtime attempt trace was captured for the connection lifecycle", "high",
         "reused-existing-session"},
        {"an empty status before wins over the phase",
         [](RunnerInput& i) {
             ended_before_run(i);
             // An empty status is still a string, so it is used and the phase is not consulted.
             // The session counts as inactive and the trace as historical, although the phase says
             // connected.
             i.before_runtime = parsed(R"({"runtimeStatus": "", "runtimeUiPhase": "connected",
               "connectionStartedAt": "2026-01-02T02:58:00Z"})");
         },
         DiagnosticStatus::Limited, kHistorical, "medium", "historical-trace"},
        {"the phase when no status before",
         [](RunnerInput& i) {
             ended_before_run(i);
             // A status of the wrong kind counts as absent, so here the phase decides.
             // "Stabilizing" is accepted as an active phase, again whatever its case.
             i.before_runtime = parsed(R"({"runtimeStatus": 1, "runtimeUiPhase": "Stabilizing",
               "connectionStartedAt": "2026-01-02T02:58:00Z"})");
         },
         DiagnosticStatus::Pass, "Runtime attempt trace was captured for the connection lifecycle", "high",
         "reused-existing-session"},
    };
    for (const Row& row : rows) {
        // A fresh input for each row, as the edits change it in place and would otherwise pile up
        // from row to row.
        RunnerInput input = current_input();
        row.edit(input);
        const DiagnosticCheckResult check = build_runtime_attempt_trace_check(input);
        EXPECT_EQ(check.status, row.status) << row.name;
        EXPECT_EQ(check.message, row.message) << row.name;
        // Confidence follows the status throughout the table: high for Pass and Warn, medium for
        // Limited.
        EXPECT_EQ(check.details["confidence"], row.confidence) << row.name;
        EXPECT_EQ(check.details["traceEvidenceScope"], row.scope) << row.name;
        EXPECT_EQ(check.details["reasonCategory"], "observability") << row.name;
        EXPECT_EQ(check.details["evidenceSource"], "runtimeAttemptTrace") << row.name;
    }
}

// The details are compared as a whole, so an added, missing or renamed key fails here. A
// deliberate change to the report's shape has to be made in this literal as well.
TEST(RuntimeAttemptTraceSection, TheTraceDetailsHoldEveryKeyWithTheirDefaults) {
    RunnerInput input = current_input();
    // The leading space makes the run start unusable for freshness, yet the details must repeat
    // the text unchanged, space included.
    input.diagnostic_started_at = " 2026-01-02T03:00:00+00:00";
    // sessionActive alone marks the session as active when no status is given. The start of
    // 04:58:00.5+01:00 is reported in UTC as 03:58:00.500, the fraction padded to three digits.
    input.before_runtime = parsed(R"({"sessionActive": true, "connectionStartedAt": "2026-01-02T04:58:00.5+01:00"})");
    const DiagnosticCheckResult check = build_runtime_attempt_trace_check(input);
    // startedAt and finishedAt repeat the trace's raw values, so the offset stays and the missing
    // finish is null. traceStartedAt and traceFinishedAt hold the window as worked out, in UTC,
    // with the end from the latest event. With no history given, historyCount is 1, for the trace
    // itself, and historyTruncated is false, while the other history figures stay null to mean
    // unknown.
    json::Value expected = parsed(R"({"attemptId": "a-1", "owner": "runtime-host",
      "startedAt": "2026-01-02T05:00:05+02:00", "finishedAt": null, "finalStatus": "ok", "finalError": null,
      "eventCount": 2, "historyCount": 1, "historyTruncated": false, "historyMalformedLineCount": null,
      "historyEventsTruncated": null, "historySource": null,
      "historyAttemptSummaries": [{"attemptId": "a-1", "owner": "runtime-host", "nodeFingerprint": null,
        "startCause": "user-connect", "operationKind": "connect", "intentRevision": 4,
        "appliedIntentRevision": null, "uiTransitionSurfaced": null, "sessionPreservedDuringRecovery": null,
        "startedAt": "2026-01-02T03:00:05+00:00", "finishedAt": "2026-01-02T03:00:09.250+00:00",
        "finalStatus": "ok", "finalError": null, "eventCount": 2}],
      "diagnosticStartedAt": " 2026-01-02T03:00:00+00:00", "traceCurrentForDiagnostic": false,
      "traceEvidenceScope": "diagnostic-start-missing",
      "traceFreshnessReason": "diagnostic start time was not recorded, so trace freshness cannot be established",
      "traceStartedAt": "2026-01-02T03:00:05+00:00", "traceFinishedAt": "2026-01-02T03:00:09.250+00:00",
      "sessionActiveBefore": true, "sessionStartedAt": "2026-01-02T03:58:00.500+00:00",
      "reasonCategory": "observability", "confidence": "medium", "evidenceSource": "runtimeAttemptTrace"})");
    // These two are taken from the input and from the correlation check itself, so the expectation
    // is that the section passes them through unchanged.
    expected["events"] = input.runtime_attempt_trace["events"];
    expected["throughputCorrelation"] = diagnostic_checks::correlate_attempts_with_throughput(input);
    EXPECT_EQ(check.details, expected);

    // The history's own figures; one event given alone is the one event.
    input.runtime_attempt_trace["historyCount"] = 9;
    input.runtime_attempt_trace["historyTruncated"] = true;
    // Zero and false must come through as given and not collapse into the null that stands for an
    // absent figure.
    input.runtime_attempt_trace["historyMalformedLineCount"] = 0;
    input.runtime_attempt_trace["historyEventsTruncated"] = false;
    input.runtime_attempt_trace["historySource"] = "runtime-attempt-trace.jsonl";
    // A single object in place of a list is wrapped into a list of one, so eventCount is 1 and not
    // the object's number of members.
    input.runtime_attempt_trace["events"] = parsed(R"({"at": "2026-01-02T03:00:05Z", "stage": "connected"})");
    input.runtime_attempt_trace["attempts"] = parsed(R"([{"attemptId": "old"}])");
    const json::Value details = build_runtime_attempt_trace_check(input).details;
    EXPECT_EQ(details["historyCount"], 9);
    EXPECT_EQ(details["historyTruncated"], true);
    EXPECT_EQ(details["historyMalformedLineCount"], 0);
    EXPECT_EQ(details["historyEventsTruncated"], false);
    EXPECT_EQ(details["historySource"], "runtime-attempt-trace.jsonl");
    EXPECT_EQ(details["eventCount"], 1);
    EXPECT_EQ(details["events"], parsed(R"([{"at": "2026-01-02T03:00:05Z", "stage": "connected"}])"));
    // The trace follows the history's record that lacks it.
    ASSERT_EQ(details["historyAttemptSummaries"].size(), 2u);
    EXPECT_EQ(details["historyAttemptSummaries"][0]["attemptId"], "old");
    EXPECT_EQ(details["historyAttemptSummaries"][1]["attemptId"], "a-1");
    // Without a given count the number falls back to the attempts known: the record "old" and the
    // trace "a-1", which makes 2.
    input.runtime_attempt_trace.erase("historyCount");
    EXPECT_EQ(build_runtime_attempt_trace_check(input).details["historyCount"], 2);
}

// A value in the record comes first; one that is null or absent is looked for in the details of
// the events whose stage is "attempt".
TEST(RuntimeAttemptTraceSection, AnAttemptSummaryFindsItsValuesInTheRecordOrItsAttemptEvent) {
    // startCause is null in the record and comes from the first attempt event; operationKind is
    // found only in the second, so the search does not stop at the first. The revision 7.0 is not
    // an integer and yields null, without falling back to the event's 8. Values of the wrong kind,
    // such as the id 3 or "yes" for a flag, also become null, while false and "" are kept.
    const json::Value record = parsed(R"({"attemptId": 3, "owner": "host", "nodeFingerprint": "fp",
      "startCause": null, "intentRevision": 7.0, "uiTransitionSurfaced": false, "finalError": "",
      "events": [{"at": "not a time", "stage": "attempt", "details": {"startCause": "port-health-recovery"}},
                 {"at": "2026-01-02T03:00:01Z", "stage": "attempt",
                  "details": {"operationKind": "recover-listeners", "appliedIntentRevision": 6,
                              "sessionPreservedDuringRecovery": "yes", "intentRevision": 8}},
                 {"at": "2026-01-02T03:00:00.000000001Z", "stage": "ports"}]})");
    // The times are the earliest and latest of the events that parse, not the first and last in
    // the list: the third event gives the start and the second the finish. The event with "not a
    // time" is left out of that but still counts, hence an eventCount of 3.
    EXPECT_EQ(summarize_attempt_for_report(record), parsed(R"({"attemptId": null, "owner": "host",
      "nodeFingerprint": "fp", "startCause": "port-health-recovery", "operationKind": "recover-listeners",
      "intentRevision": null, "appliedIntentRevision": 6, "uiTransitionSurfaced": false,
      "sessionPreservedDuringRecovery": null, "startedAt": "2026-01-02T03:00:00.000000001+00:00",
      "finishedAt": "2026-01-02T03:00:01+00:00", "finalStatus": null, "finalError": "", "eventCount": 3})"));
    // A record that is not an object still gives a summary, with no events, and does not throw.
    EXPECT_EQ(summarize_attempt_for_report(parsed("[1]"))["eventCount"], 0);
}

// A listener-health recovery of intent revision `revision` that started at
// 03:MM:SS(.fraction) on 2026-01-02; the report is generated at 03:10:00.
json::Value recovery(const char* id, const char* started, json::Value revision = 7) {
    // A null id leaves attemptId out altogether, which is how the rows reach the rule for records
    // without ids. The revision is a JSON value so that a row can pass one of the wrong kind, such
    // as "7". There are no events, so the start can come only from startedAt.
    json::Value record = parsed(R"({"startCause": "port-health-recovery", "operationKind": "recover-listeners",
                                    "finalStatus": "ok"})");
    if (id != nullptr) record["attemptId"] = id;
    record["startedAt"] = std::string("2026-01-02T03:") + started + "Z";
    record["intentRevision"] = std::move(revision);
    return record;
}

// Every record from here has the id "other", so use it once per row, or the second would share its
// id with the first. With the cause "port-health-recovery" the record still counts as an observed
// recovery because of its cause, but as an unscoped one because its operation is a connect.
json::Value other_attempt(const char* started, const char* cause = "user-connect") {
    json::Value record = recovery("other", started);
    record["startCause"] = cause;
    record["operationKind"] = "connect";
    return record;
}

// The records go in as the trace's history only; the trace has no id or events of its own, so it
// adds no attempt to the counts.
DiagnosticCheckResult loop_check(std::vector<json::Value> records, Edit edit = {}) {
    RunnerInput input;
    input.generated_at = "2026-01-02T03:10:00+00:00";
    input.runtime_attempt_trace = json::Value::object();
    input.runtime_attempt_trace["attempts"] = json::Value::array();
    for (json::Value& record : records) input.runtime_attempt_trace["attempts"].push_back(std::move(record));
    // The edit comes last so that it can override the report time and the history figures set
    // above. An empty std::function throws when called, hence the test.
    if (edit) edit(input);
    return build_runtime_health_rebuild_loop_check(input);
}

// The walk goes by start time over recoveries of the 300 seconds up to the report, here 03:05:00
// to 03:10:00. It keeps a cluster of one revision spanning at most 120 seconds, and a largest
// cluster of three makes the loop.
TEST(RuntimeAttemptTraceSection, ThreeSameIntentRebuildsWithinTwoMinutesOfEachOtherAreALoop) {
    const char* kLoop =
        "Repeated same-intent listener-health rebuilds were observed in recent runtime history; individually "
        "successful attempts do not establish connection stability";
    const char* kBelow = "Observed listener-health recoveries did not reach the repeated same-intent rebuild threshold";
    const char* kLimited =
        "Listener-health rebuild history is incomplete or outside the recent observation window; no current loop is "
        "inferred";
    const char* kNone =
        "No listener-health rebuild sequence was identified in the available trace; this is not a stability "
        "certificate";
    auto history = [](const char* key, json::Value value) {
        return [key, value](RunnerInput& i) { i.runtime_attempt_trace[key] = value; };
    };
    struct Row {
        const char* name;
        std::vector<json::Value> records;
        Edit edit;
        DiagnosticStatus status;
        const char* message;
        // In every row the eligible, unscoped and old-or-future counts add up to the observed one:
        // each recovery, once duplicates are dropped, lands in exactly one of them.
        std::uint64_t largest, observed, eligible, unscoped, old_or_future;
    };
    // Starts at 06:00, 07:00 and 08:00 span exactly 120 s and are a loop; a nanosecond more drops
    // the first and leaves 2. Revisions 7, 8, 7 give 1, since the two sevens are not joined across
    // the eight. A connect at 06:30 cuts off the first and leaves 2. In "the window's two ends"
    // all six are eligible, but any 120 s hold only three. Incomplete history turns a Pass into
    // Limited, yet never hides a loop, because missing records can't undo the ones seen.
    const Row rows[] = {
        {"no recovery", {other_attempt("06:00")}, {}, DiagnosticStatus::Skipped, kNone, 0, 0, 0, 0, 0},
        {"three within the cluster window",
         {recovery("a", "06:00"), recovery("b", "07:00"), recovery("c", "08:00")}, {}, DiagnosticStatus::Warn, kLoop,
         3, 3, 3, 0, 0},
        {"in any input order", {recovery("c", "08:00"), recovery("a", "06:00"), recovery("b", "07:00")}, {},
         DiagnosticStatus::Warn, kLoop, 3, 3, 3, 0, 0},
        {"the third a nanosecond too late",
         {recovery("a", "06:00"), recovery("b", "07:00"), recovery("c", "08:00.000000001")}, {},
         DiagnosticStatus::Pass, kBelow, 2, 3, 3, 0, 0},
        {"the third a second too late", {recovery("a", "06:00"), recovery("b", "07:00"), recovery("c", "08:01")}, {},
         DiagnosticStatus::Pass, kBelow, 2, 3, 3, 0, 0},
        {"a revision change between", {recovery("a", "06:00"), recovery("b", "07:00", 8), recovery("c", "08:00")},
         {}, DiagnosticStatus::Pass, kBelow, 1, 3, 3, 0, 0},
        {"a connect between",
         {recovery("a", "06:00"), other_attempt("06:30"), recovery("b", "07:00"), recovery("c", "08:00")}, {},
         DiagnosticStatus::Pass, kBelow, 2, 3, 3, 0, 0},
        {"a health start of another kind between",
         {recovery("a", "06:00"), other_attempt("06:30", "port-health-recovery"), recovery("b", "07:00"),
          recovery("c", "08:00")},
         {}, DiagnosticStatus::Limited, kLimited, 2, 4, 3, 1, 0},
        {"a duplicate between counts nothing and breaks nothing",
         {recovery("a", "06:00"), recovery("a", "06:30"), recovery("b", "07:00"), recovery("c", "08:00")}, {},
         DiagnosticStatus::Warn, kLoop, 3, 3, 3, 0, 0},
        {"the same start and revision without ids once",
         {recovery(nullptr, "06:00"), recovery(nullptr, "06:00"), recovery(nullptr, "07:00")}, {},
         DiagnosticStatus::Pass, kBelow, 2, 2, 2, 0, 0},
        {"the window's two ends",
         {recovery("a", "05:00"), recovery("b", "06:00"), recovery("c", "07:00"), recovery("d", "08:00"),
          recovery("e", "09:00"), recovery("f", "10:00")},
         {}, DiagnosticStatus::Warn, kLoop, 3, 6, 6, 0, 0},
        {"a nanosecond before the window", {recovery("a", "04:59.999999999"), recovery("b", "05:00")}, {},
         DiagnosticStatus::Limited, kLimited, 1, 2, 1, 0, 1},
        {"a nanosecond after the report", {recovery("a", "09:30"), recovery("b", "10:00.000000001")}, {},
         DiagnosticStatus::Limited, kLimited, 1, 2, 1, 0, 1},
        {"no revision", {recovery("a", "06:00", "7"), recovery("b", "07:00")}, {}, DiagnosticStatus::Limited,
         kLimited, 1, 2, 1, 1, 0},
        {"an old one with no start",
         {recovery("a", "06:00"), [] {
              // With neither a startedAt nor events the recovery can't be placed in time, so it
              // counts as unscoped and not as old.
              json::Value r = recovery("b", "00:00");
              r.erase("startedAt");
              return r;
          }()},
         {}, DiagnosticStatus::Limited, kLimited, 1, 2, 1, 1, 0},
        {"no report time", {recovery("a", "06:00"), recovery("b", "07:00"), recovery("c", "08:00")},
         [](RunnerInput& i) { i.generated_at = "2026-01-02 03:10:00"; }, DiagnosticStatus::Limited, kLimited, 0, 3,
         0, 3, 0},
        {"no report time, no recovery", {other_attempt("06:00")},
         [](RunnerInput& i) { i.generated_at = ""; }, DiagnosticStatus::Skipped, kNone, 0, 0, 0, 0, 0},
        {"no malformed line", {recovery("a", "06:00")}, history("historyMalformedLineCount", 0),
         DiagnosticStatus::Pass, kBelow, 1, 1, 1, 0, 0},
        {"a malformed line", {recovery("a", "06:00")}, history("historyMalformedLineCount", 1),
         DiagnosticStatus::Limited, kLimited, 1, 1, 1, 0, 0},
        {"truncated history", {recovery("a", "06:00")}, history("historyTruncated", true), DiagnosticStatus::Limited,
         kLimited, 1, 1, 1, 0, 0},
        {"truncated events", {recovery("a", "06:00")}, history("historyEventsTruncated", true),
         DiagnosticStatus::Limited, kLimited, 1, 1, 1, 0, 0},
        {"a loop in an incomplete history", {recovery("a", "06:00"), recovery("b", "07:00"), recovery("c", "08:00")},
         history("historyTruncated", true), DiagnosticStatus::Warn, kLoop, 3, 3, 3, 0, 0},
    };
    for (const Row& row : rows) {
        // The records are passed by value, so loop_check moves from a copy and the table stays
        // intact.
        const DiagnosticCheckResult check = loop_check(row.records, row.edit);
        EXPECT_EQ(check.status, row.status) << row.name;
        EXPECT_EQ(check.message, row.message) << row.name;
        EXPECT_EQ(check.details["largestSameIntentRecoveryCount"], row.largest) << row.name;
        EXPECT_EQ(check.details["observedRecoveryCount"], row.observed) << row.name;
        EXPECT_EQ(check.details["eligibleRecoveryCount"], row.eligible) << row.name;
        EXPECT_EQ(check.details["unscopedRecoveryCount"], row.unscoped) << row.name;
        EXPECT_EQ(check.details["oldOrFutureRecoveryCount"], row.old_or_future) << row.name;
        // The expected flag is derived from the largest count, which ties it to the threshold of
        // three. Confidence is high only for an observed loop, even where the history is
        // incomplete.
        EXPECT_EQ(check.details["loopObserved"], row.largest >= 3) << row.name;
        EXPECT_EQ(check.details["confidence"], row.largest >= 3 ? "high" : "medium") << row.name;
    }
}

// Two clusters of two are built, revision 7 at 06:10 and revision 8 at 07:00 and 07:40. On a tie
// the earlier one must be described, so a later cluster replaces it only when strictly larger.
TEST(RuntimeAttemptTraceSection, TheLoopDetailsDescribeTheEarliestLargestCluster) {
    json::Value hidden = recovery("b", "06:10.0005", 7);
    // With its own revision removed, the record can join the first cluster only through the 7 in
    // its attempt event. Its start remains the record's 06:10.0005, not the event's 06:10.
    hidden.erase("intentRevision");
    hidden["events"] = parsed(R"([{"at": "2026-01-02T03:06:10Z", "stage": "attempt",
                                   "details": {"intentRevision": 7, "uiTransitionSurfaced": false}}])");
    json::Value failed = recovery("c", "07:00", 8);
    // Success is matched by exact case, unlike the session status: "OK" is not counted, which
    // leaves 3 of the 4 recoveries as successful.
    failed["finalStatus"] = "OK";
    const DiagnosticCheckResult check =
        loop_check({recovery("a", "06:10"), hidden, failed, recovery("d", "07:40", 8)});
    // The two starts are half a millisecond apart, which is 0 in whole milliseconds, while
    // lastRecoveryAt keeps the fraction with six digits. The success count of 3 exceeds the
    // cluster's size of 2, so it covers all the recoveries and not just the cluster described.
    // Only an explicit false for uiTransitionSurfaced counts as hidden; the three records without
    // the flag do not.
    EXPECT_EQ(check.details, parsed(R"({"evidenceScope": "recent-runtime-history-not-current-diagnostic-failure",
      "historyWindowSeconds": 300, "clusterWindowSeconds": 120, "loopThreshold": 3, "loopObserved": false,
      "observedRecoveryCount": 4, "eligibleRecoveryCount": 4, "unscopedRecoveryCount": 0,
      "oldOrFutureRecoveryCount": 0, "historyIncomplete": false, "largestSameIntentRecoveryCount": 2,
      "intentRevision": 7, "firstRecoveryAt": "2026-01-02T03:06:10+00:00",
      "lastRecoveryAt": "2026-01-02T03:06:10.000500+00:00", "intervalMinMs": 0, "intervalMaxMs": 0,
      "hiddenTransitionCount": 1, "individuallySuccessfulRecoveryCount": 3, "causalAttribution": "not-established",
      "reasonCategory": "runtime", "confidence": "medium", "evidenceSource": "runtimeAttemptTrace"})"));
    EXPECT_EQ(check.status, DiagnosticStatus::Pass);

    // All four starts fit into 100 seconds, so the cluster grows past the threshold to 4. The gaps
    // are 60000, 30250 and 9750 ms; the smallest is the last one, which shows that every
    // neighbouring pair is measured and not just the first three starts.
    const DiagnosticCheckResult loop = loop_check({recovery("a", "06:00"), recovery("b", "07:00"),
                                                   recovery("c", "07:30.250"), recovery("d", "07:40")});
    EXPECT_EQ(loop.details["intervalMinMs"], 9750);
    EXPECT_EQ(loop.details["intervalMaxMs"], 60000);
    EXPECT_EQ(loop.details["largestSameIntentRecoveryCount"], 4);
    EXPECT_EQ(loop.details["lastRecoveryAt"], "2026-01-02T03:07:40+00:00");
    // Nothing found: every value of a cluster is null.
    const json::Value none = loop_check({}).details;
    for (const char* key : {"intentRevision", "firstRecoveryAt", "lastRecoveryAt", "intervalMinMs", "intervalMaxMs"}) {
        EXPECT_TRUE(none[key].is_null()) << key;
    }
}

}  // namespace runtime_attempt_trace_section_test
}  // namespace pyrrox::diagnostic_sections
