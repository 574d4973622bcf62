// The attempt records of a trace and their correlation with the throughput
// probe's sample windows: which windows are valid and how they are indexed,
// the inclusive overlap and the strict windows before and after with their
// tie rules, the document's status, the summaries collected from a trace, the
// attempt value lookup and the order by start.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/diagnostics/checks/attempt_correlation.h"
#include "services/diagnostics/checks/attempt_summaries.h"

namespace pyrrox::diagnostic_checks {
namespace attempt_correlation_test {

using diagnostic_model::RunnerInput;

// Windows relative to 2026-01-01T00:00:00Z, written with an offset of eight
// hours east: the document compares and writes the UTC value.
constexpr const char* kProbe = R"({"probeStartedAt": "2026-01-01T08:00:00+08:00",
  "probeFinishedAt": "2026-01-01T00:00:09Z", "sampleWindows": [
  {"startOffsetMs": 0, "endOffsetMs": 1000, "mbps": 10},
  {"startOffsetMs": 1000, "endOffsetMs": 2000, "mbps": 20.0},
  {"startOffsetMs": 500, "endOffsetMs": 2000, "mbps": 25},
  {"startOffsetMs": 3000, "endOffsetMs": 4000, "mbps": 30},
  {"startOffsetMs": 3000, "endOffsetMs": 5000, "mbps": 40},
  {"startOffsetMs": 6000, "endOffsetMs": 7000, "mbps": "fast"}]})";

// Builds a UTC instant on the probe's own zero point, so an attempt's milliseconds compare
// directly with the offsets in kProbe: 2500 becomes 00:00:02.500. The seconds field takes ms /
// 1000 without a carry into minutes, so ms has to stay from 0 to 59999.
std::string at_ms(int ms) {
    char text[64];
    std::snprintf(text, sizeof text, "2026-01-01T00:00:%02d.%03d+00:00", ms / 1000, ms % 1000);
    return text;
}

json::Value attempt(int start_ms, int end_ms) {
    return json::Value{{"attemptId", "a1"}, {"startedAt", at_ms(start_ms)}, {"finishedAt", at_ms(end_ms)}};
}

// The probe is given as text because the tables keep it as a raw literal, while the trace is
// already a value. Passing nullptr for the trace stands for a report that has none.
RunnerInput input_with(const char* probe, json::Value trace) {
    RunnerInput input;
    input.throughput_probe = json::Value::parse(probe);
    input.runtime_attempt_trace = std::move(trace);
    return input;
}

// Runs the correlation for one attempt against kProbe. The trace has no attemptId of its own, so
// it is not appended as a second attempt, and the count of one proves that index 0 is the attempt
// given here.
json::Value only_association(int start_ms, int end_ms) {
    const json::Value trace{{"attempts", json::Value::array({attempt(start_ms, end_ms)})}};
    const json::Value document = correlate_attempts_with_throughput(input_with(kProbe, trace));
    EXPECT_EQ(document["associationCount"], 1u);
    return document["associations"][0];
}

TEST(AttemptCorrelation, OverlapIsInclusiveAndNeighboursAreStrictWithTheirTies) {
    // The expected rates are JSON values and not doubles, so that a missing rate can be written as
    // null. The delta is rate after minus rate before, and is null as soon as one side is null.
    struct Row {
        const char* name;
        int start_ms, end_ms;
        std::vector<unsigned> overlapping;
        json::Value before, after, delta;
        const char* evidence;
    };
    // A delta alone does not lift the evidence out of this status. The attempt at 2500 to 2600 has
    // 25 before, 30 after and a delta of 5, yet stays limited because it overlaps no window.
    const char* limited = "limited-no-complete-temporal-rate-evidence";
    // Bounds in kProbe decide the rows. At 2000 the attempt touches windows 1 and 2, which end
    // there, so the window before is 0 (10) and the one after is 3 (30), giving 20. At 2500,
    // windows 1 and 2 both end at 2000 and the later entry wins (25), while 3 and 4 both start at
    // 3000 and the earlier entry wins (30). At 5500 the next window is 5, whose rate is text, so
    // the rate after is null.
    const std::vector<Row> rows = {
        {"one instant on a shared bound overlaps both; the window ending there is not before", 1000, 1000,
         {0, 1, 2}, nullptr, 30.0, nullptr, limited},
        {"between windows: the later of equal ends, the earlier of equal starts", 2500, 2600, {}, 25.0, 30.0, 5.0,
         limited},
        {"overlap with rates on both sides", 2000, 2000, {1, 2}, 10.0, 30.0, 20.0,
         "temporal-association-with-pre-post-rate"},
        {"the window after has no rate", 5500, 5600, {}, 40.0, nullptr, nullptr, limited},
        {"nothing after the last window", 4500, 8000, {4, 5}, 30.0, nullptr, nullptr, limited},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json::Value association = only_association(row.start_ms, row.end_ms);
        // Starts as an explicit empty array, since a default value would be null and would not
        // equal the empty list expected when nothing overlaps.
        json::Value indices = json::Value::array();
        for (unsigned index : row.overlapping) indices.push_back(index);
        EXPECT_EQ(association["overlappingWindowIndices"], indices);
        EXPECT_EQ(association["temporalOverlap"], !row.overlapping.empty());
        EXPECT_EQ(association["rateBeforeMbps"], row.before);
        EXPECT_EQ(association["rateAfterMbps"], row.after);
        EXPECT_EQ(association["rateDeltaMbps"], row.delta);
        // This flag follows the delta and not the overlap, so it is true for the attempt between
        // windows although that attempt's evidence status is limited.
        EXPECT_EQ(association["prePostRateEvidence"], !row.delta.is_null());
        EXPECT_EQ(association["evidenceStatus"], row.evidence);
    }
}

TEST(AttemptCorrelation, AssociationCarriesTheAttemptAndItsWindowsAsWritten) {
    // The record has no startedAt or finishedAt, so both must come from its events. They are
    // listed out of order, one uses a space in place of the T, and one is no time at all, which
    // must be passed over without spoiling the other two.
    const json::Value trace = json::Value::parse(R"({"attempts": [{"attemptId": "a1", "nodeFingerprint": 5,
      "startCause": "user", "finalStatus": "connected", "uiTransitionSurfaced": true,
      "sessionPreservedDuringRecovery": "yes", "events": [{"at": "2026-01-01T00:00:06.5Z"},
      {"at": "2026-01-01 00:00:06.000000001Z"}, {"at": "never"}]}]})");
    const json::Value document = correlate_attempts_with_throughput(input_with(kProbe, trace));
    // The probe wrote 08:00 at +08:00, and the document gives the same instant in UTC.
    EXPECT_EQ(document["probeStartedAt"], "2026-01-01T00:00:00+00:00");
    const json::Value association = document["associations"][0];
    EXPECT_EQ(association["attemptId"], "a1");
    // The fingerprint is the number 5 where text is expected, so it becomes null and is not turned
    // into "5". An absent field, such as operationKind below, gives the same null.
    EXPECT_EQ(association["nodeFingerprint"], nullptr);
    EXPECT_EQ(association["operationKind"], nullptr);
    EXPECT_EQ(association["finalError"], nullptr);
    EXPECT_EQ(association["uiTransitionSurfaced"], true);
    // The text "yes" is not a boolean and reads as null, not as true or false, so an unknown
    // answer stays apart from a negative one.
    EXPECT_EQ(association["sessionPreservedDuringRecovery"], nullptr);
    // The earliest event is the start although it is listed second. Its single nanosecond must
    // survive, which shows that times are not cut to milliseconds; the finish below needs three
    // digits and is written with three.
    EXPECT_EQ(association["startedAt"], "2026-01-01T00:00:06.000000001+00:00");
    EXPECT_EQ(association["finishedAt"], "2026-01-01T00:00:06.500+00:00");
    // Window 5 runs from 6000 to 7000 ms and is the one containing 6.000000001 to 6.5 s. Its
    // unusable rate does not make the window invalid: it still overlaps and carries a null rate.
    EXPECT_EQ(association["overlappingWindows"], json::Value::parse(R"([{"index": 5,
      "startAt": "2026-01-01T00:00:06+00:00", "endAt": "2026-01-01T00:00:07+00:00", "mbps": null}])"));
    EXPECT_EQ(document["overlappingAttemptCount"], 1u);
}

TEST(AttemptCorrelation, WindowValidityAndDocumentStatus) {
    // The status is "pass" when the probe window is ready, at least one sample window is valid and
    // none is invalid. The rows break these conditions in turn, and the document still reports the
    // times and counts it could read.
    struct Row {
        const char* name;
        const char* probe;
        json::Value started, finished;
        bool ready;
        unsigned windows, invalid;
        const char* status;
    };
    // In the mixed list the first and last entries are valid and the six between fail: a string, a
    // start written 10.0, a negative start, an end before its start, a start given as text, and an
    // end too large to place. A window of no length (7 to 7) is valid, and a single object counts
    // as a list of one. One second after 9999-12-31T23:59:59 leaves the range of years, so that
    // window is invalid too.
    const std::vector<Row> rows = {
        {"finish equal to start", R"({"probeStartedAt": "2026-01-01T00:00:00Z",
           "probeFinishedAt": "2026-01-01T00:00:00Z", "sampleWindows": {"startOffsetMs": 7, "endOffsetMs": 7}})",
         "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:00+00:00", true, 1, 0, "pass"},
        {"finish before start", R"({"probeStartedAt": "2026-01-01T00:00:01Z",
           "probeFinishedAt": "2026-01-01T00:00:00Z", "sampleWindows": [{"startOffsetMs": 0, "endOffsetMs": 1}]})",
         "2026-01-01T00:00:01+00:00", "2026-01-01T00:00:00+00:00", false, 1, 0, "limited"},
        {"finish unparsable still gives windows", R"({"probeStartedAt": "2026-01-01T00:00:00Z",
           "probeFinishedAt": "soon", "sampleWindows": [{"startOffsetMs": 0, "endOffsetMs": 1}]})",
         "2026-01-01T00:00:00+00:00", nullptr, false, 1, 0, "limited"},
        {"an invalid entry between valid ones", R"({"probeStartedAt": "2026-01-01T00:00:00Z",
           "probeFinishedAt": "2026-01-01T00:00:09Z", "sampleWindows": [{"startOffsetMs": 0, "endOffsetMs": 1},
           "window", {"startOffsetMs": 10.0, "endOffsetMs": 20}, {"startOffsetMs": -1, "endOffsetMs": 20},
           {"startOffsetMs": 30, "endOffsetMs": 20}, {"startOffsetMs": "0", "endOffsetMs": 20},
           {"startOffsetMs": 0, "endOffsetMs": 18446744073709551615}, {"startOffsetMs": 2, "endOffsetMs": 3}]})",
         "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:09+00:00", true, 2, 6, "limited"},
        {"an offset past the year 9999", R"({"probeStartedAt": "9999-12-31T23:59:59Z",
           "probeFinishedAt": "9999-12-31T23:59:59Z", "sampleWindows": [{"startOffsetMs": 0, "endOffsetMs": 1000}]})",
         "9999-12-31T23:59:59+00:00", "9999-12-31T23:59:59+00:00", true, 0, 1, "limited"},
        {"no windows", R"({"probeStartedAt": "2026-01-01T00:00:00Z", "probeFinishedAt": "2026-01-01T00:00:09Z"})",
         "2026-01-01T00:00:00+00:00", "2026-01-01T00:00:09+00:00", true, 0, 0, "limited"},
        {"no start: no windows and none invalid", R"({"probeFinishedAt": "2026-01-01T00:00:09Z",
           "sampleWindows": ["window"]})", nullptr, "2026-01-01T00:00:09+00:00", false, 0, 0, "limited"},
        {"no probe", "null", nullptr, nullptr, false, 0, 0, "limited"},
    };
    // Windows are placed relative to the probe's start. Without a start none can be judged, so
    // even the "window" string is not counted as invalid, whereas a missing finish only makes the
    // probe window not ready.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const json::Value document = correlate_attempts_with_throughput(input_with(row.probe, nullptr));
        EXPECT_EQ(document["probeStartedAt"], row.started);
        EXPECT_EQ(document["probeFinishedAt"], row.finished);
        EXPECT_EQ(document["probeWindowReady"], row.ready);
        EXPECT_EQ(document["sampleWindowCount"], row.windows);
        EXPECT_EQ(document["invalidSampleWindowCount"], row.invalid);
        EXPECT_EQ(document["status"], row.status);
        EXPECT_EQ(document["attemptCount"], 0u);
        // With no trace the associations are an empty array and not null, so a reader can loop
        // over them without a check.
        EXPECT_EQ(document["associations"], json::Value::array());
    }
}

TEST(AttemptCorrelation, EveryAttemptCountsButOnlyPlacedOnesAssociate) {
    // Three listed entries plus the trace, whose id "current" matches none of them, make four
    // attempts. The string, the attempt whose event time cannot be parsed and the trace without
    // times cannot be placed, which leaves "placed" as the one association.
    const json::Value trace = json::Value::parse(R"({"attemptId": "current", "attempts": ["text",
      {"attemptId": "no-times", "events": [{"at": "later"}]},
      {"attemptId": "placed", "startedAt": "2026-01-01T00:00:02.5Z"}]})");
    const json::Value document = correlate_attempts_with_throughput(input_with(kProbe, trace));
    EXPECT_EQ(document["attemptCount"], 4u);  // the trace itself appended
    EXPECT_EQ(document["associationCount"], 1u);
    EXPECT_EQ(document["associations"][0]["attemptId"], "placed");
    // With a start and no finish, the attempt is treated as one instant, so its finish equals its
    // start at 2.5 s. That lies between the windows ending at 2 s and starting at 3 s, hence no
    // overlap below.
    EXPECT_EQ(document["associations"][0]["finishedAt"], "2026-01-01T00:00:02.500+00:00");
    EXPECT_EQ(document["overlappingAttemptCount"], 0u);
    EXPECT_EQ(document["schema"], "runtime-attempt-throughput-correlation-v1");
    EXPECT_EQ(document["evidenceScope"], "temporal-association-only");
}

TEST(AttemptSummaries, CollectedFromAttemptsElseHistoryWithTheTraceAddedOnce) {
    struct Row {
        const char* name;
        const char* trace;
        // Ids are JSON values because an id may be a number, as in the first row, where 7 must
        // come back as a number.
        std::vector<json::Value> ids;  // the attemptId of each summary, in order
    };
    // The list comes from the attempts, or from the history when the attempts are empty; the two
    // are not mixed, so "h" is missing where "x" and "t" are listed. The trace is then appended if
    // its id is text and no entry has it. A numeric id is enough when nothing is listed (7) but
    // not beside a listed attempt (5).
    const std::vector<Row> rows = {
        {"nothing listed, an id of any kind: the trace", R"({"attempts": [], "historyAttemptSummaries": [],
           "attemptId": 7})", {7}},
        {"nothing listed, no id", R"({"attempts": [], "events": []})", {}},
        {"history when attempts are empty, the trace appended", R"({"attempts": [],
           "historyAttemptSummaries": [{"attemptId": "h"}], "attemptId": "t"})", {"h", "t"}},
        {"a matching id is not appended", R"({"attempts": [{"attemptId": "x"}, {"attemptId": "t"}],
           "historyAttemptSummaries": [{"attemptId": "h"}], "attemptId": "t"})", {"x", "t"}},
        {"empty ids match", R"({"attempts": [{"attemptId": ""}], "attemptId": ""})", {""}},
        {"a numeric id is never appended", R"({"attempts": [{"attemptId": "x"}], "attemptId": 5})", {"x"}},
        {"a single object is one attempt", R"({"attempts": {"attemptId": "x"}, "attemptId": "t"})", {"x", "t"}},
        {"not an object", R"([{"attemptId": "x"}])", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<json::Value> ids;
        for (const json::Value& summary : collect_attempt_summaries(json::Value::parse(row.trace))) {
            // Reads the key from a constant value, which cannot add it, so the summaries in a new
            // row must have an attemptId.
            ids.push_back(summary["attemptId"]);
        }
        EXPECT_EQ(ids, row.ids);
    }
}

TEST(AttemptSummaries, ValueFromTheRecordElseTheFirstAttemptEvent) {
    // The events before the useful one are near misses: a string, a stage in another case, details
    // that are no object, and details without the key. The search has to pass all of them to reach
    // "user".
    const json::Value record = json::Value::parse(R"({"startCause": null, "finalStatus": "ok", "events": [
      "text", {"stage": "Attempt", "details": {"startCause": "wrong case"}},
      {"stage": "attempt", "details": "none"}, {"stage": "attempt", "details": {"other": 1}},
      {"stage": "attempt", "details": {"startCause": "user", "finalStatus": "failed", "finalError": null}},
      {"stage": "attempt", "details": {"finalError": "late"}}]})");
    struct Row {
        const char* key;
        // Two kinds of nothing are kept apart: nullopt means that no value was found, a JSON null
        // that one was found and is null.
        std::optional<json::Value> expected;
    };
    // A null in the record counts as absent, so startCause falls through to the events. A null in
    // an event does not: finalError is taken from the first attempt event that has the key, and
    // the later "late" is not used. A value in the record wins, so finalStatus is "ok" and not
    // "failed".
    const std::vector<Row> rows = {
        {"finalStatus", "ok"},
        {"startCause", "user"},
        {"finalError", json::Value(nullptr)},
        {"missing", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const json::Value* found = attempt_trace_value(record, row.key);
        // Must stop the test on a mismatch, because the comparison below dereferences both sides.
        ASSERT_EQ(found != nullptr, row.expected.has_value());
        if (found) {
            EXPECT_EQ(*found, *row.expected);
        }
    }
    EXPECT_EQ(attempt_trace_value(json::Value("text"), "finalStatus"), nullptr);
    // Events given as a single object are not read as a list of one, unlike attempts in
    // collect_attempt_summaries.
    EXPECT_EQ(attempt_trace_value(json::Value::parse(R"({"events": {"stage": "attempt",
      "details": {"startCause": "user"}}})"), "startCause"), nullptr);
}

TEST(AttemptSummaries, SortedByStartWithUntimedRecordsFirstAndTiesKept) {
    // The start of early-1 is its earliest event and not its first: 08:00:05+08:00 is 00:00:05Z,
    // before the 00:00:09Z listed ahead of it. That ties with early-2, so the input order has to
    // decide between them.
    std::vector<json::Value> records = json::Value::parse(R"([
      {"id": "late", "startedAt": "2026-01-01T00:00:10Z"},
      {"id": "untimed-1", "events": [{"at": "never"}]},
      {"id": "early-1", "events": [{"at": "2026-01-01T00:00:09Z"}, {"at": "2026-01-01T08:00:05+08:00"}]},
      "untimed-2",
      {"id": "early-2", "startedAt": "2026-01-01T00:00:05Z"}])").get<std::vector<json::Value>>();
    sort_trace_events_by_time(records);
    std::vector<std::string> order;
    for (const json::Value& record : records) {
        // An entry that is plain text has no id field and stands for itself in the expected order.
        order.push_back(record.is_object() ? record["id"].get<std::string>() : record.get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"untimed-1", "untimed-2", "early-1", "early-2", "late"}));
}

}  // namespace attempt_correlation_test
}  // namespace pyrrox::diagnostic_checks
