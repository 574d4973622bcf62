// The traffic summary of a session's events: the whole object of a session
// without traffic, then table rows of sessions and the members each must
// show (sampler sessions, sort order, counter and rate rules, reasons), and
// the walk from events to samples.
#include "services/recording/manual_diagnostics/traffic_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/kind_equal.h"
#include "foundation/json/text_reader.h"

namespace pyrrox::manual_diagnostics {
namespace {

// Events from a JSON array of [key, details] pairs.
std::vector<ManualDiagnosticEvent> events_of(std::string_view text) {
    std::vector<ManualDiagnosticEvent> events;
    // Kept in a variable because the loop below needs the array to outlive the parse result. Text
    // that is no JSON fails here, at `value()`, and not later as a puzzling summary.
    const json::Value pairs = json::parse(text).value();
    for (const json::Value& pair : pairs) {
        ManualDiagnosticEvent event;
        // The same time for each event, so whatever order or duration a test sees must come from
        // `sampledAt` in the details or from the place in the list.
        event.at = "2025-03-04T05:00:00+00:00";
        event.key = pair[0].get<std::string>();
        event.message = "m";
        // Taken over in whatever shape it has, so a test can also give details that are a text, a
        // number, an array or null.
        event.details = pair[1];
        events.push_back(std::move(event));
    }
    return events;
}

// Pins the full set of members, so a reader of the summary can count on finding each one even with
// nothing to report. Sums and counts start at 0, whereas values that need a sample, such as the
// net deltas, the times and the ages, are null.
TEST(TrafficSummary, ASessionWithoutTrafficGivesEveryMemberAtItsEmptyValue) {
    const json::Value expected = json::parse(R"({
        "schema": "manual-traffic-summary-v1", "sampleCount": 0, "validSampleCount": 0, "validIntervalCount": 0,
        "sessionResetCount": 0, "crossSessionIntervalCount": 0, "invalidSampleCount": 0,
        "downPositiveDeltaBytes": 0, "upPositiveDeltaBytes": 0, "downNetDeltaBytes": null, "upNetDeltaBytes": null,
        "downCounterResetCount": 0, "upCounterResetCount": 0, "counterResetCount": 0,
        "downNonzeroRateWindowCount": 0, "upNonzeroRateWindowCount": 0, "downZeroRateWithGrowthCount": 0,
        "upZeroRateWithGrowthCount": 0, "downPeakRateBytesPerSecond": 0.0, "upPeakRateBytesPerSecond": 0.0,
        "sourceCounts": {}, "singBoxStatsSampleCount": 0, "serviceCacheSampleCount": 0, "cacheReasonCounts": {},
        "rateStateCounts": {}, "sampleAgeObservedCount": 0, "maxSampleAgeMs": null, "averageSampleAgeMs": null,
        "retainedRateSampleCount": 0, "bothZeroRateSampleCount": 0, "downZeroRateSampleCount": 0,
        "upZeroRateSampleCount": 0, "failureSampleCount": 0, "firstSampledAt": null, "lastSampledAt": null,
        "windowDurationMs": null, "observationLimited": true,
        "observationLimitReasons": ["insufficient_samples", "no_valid_interval"],
        "rateUnit": "bytes/s", "totalUnit": "bytes",
        "observationScope": "manual traffic.snapshot events; rates are supplied by the runtime sampler; totals use same-session intervals and exclude traffic.session_reset boundaries; net deltas require no boundary or counter reset between samples"
    })")
                                   .value();
    // The one event has a `downTotal` but another key, so it must not count as a sample: the key
    // decides, not the members.
    const json::Value summary = summarize_manual_traffic(events_of(R"([["runtime.snapshot", {"downTotal": 5}]])"));
    // The table test below checks the same number for each row, since its rows compare just a few
    // members. A new member needs both places changed.
    EXPECT_EQ(summary.size(), 41u);
    // The comparison tells number kinds apart, so the peak rates must be the float 0.0 and the
    // counts the integer 0.
    EXPECT_TRUE(json::json_equal(summary, expected)) << summary.dump();
}

// Sessions form intervals from neighbouring valid samples, and the rows go through what can spoil
// one. Within a session, a counter going from 1000 to 10 is a reset: it adds nothing to the
// positive delta and makes the net delta null, while the other counter, from 5 to 8, keeps its 3.
// Across a session boundary, a fall from 100 to 5 is no counter reset at all, but both net deltas
// become null.
TEST(TrafficSummary, TheRowsOfTheSummary) {
    // Both texts are JSON: `events` in the form that `events_of` takes, `expected` an object with
    // the members that the row is about. Members it does not list go unchecked, apart from the two
    // checks made for each row.
    struct Row {
        const char* name;
        const char* events;
        const char* expected;  // the members to check, kinds compared too
    };
    // In the interleaved row, the samples of generation 1 are sorted by time into 100, 200, 300
    // and give 200 bytes; generation 2 goes from 1000 to 1600 and gives 600. Together that is 800
    // bytes in three intervals, with one boundary between the sessions. Taken in recorded order,
    // the same samples would show falling counters that never happened. The window still spans
    // both sessions, from second 1 to second 6, hence 5000 ms.
    const std::vector<Row> rows{
        {"one valid sample",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:07Z", "downTotal": 100, "upTotal": 50}]])",
         R"({"validSampleCount": 1, "downNetDeltaBytes": 0, "upNetDeltaBytes": 0, "windowDurationMs": 0,
             "firstSampledAt": "2025-03-04T05:06:07Z", "lastSampledAt": "2025-03-04T05:06:07Z",
             "observationLimitReasons": ["insufficient_samples", "no_valid_interval"]})"},
        {"two samples at one instant form no interval, the net deltas still count",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:07Z", "downTotal": 100, "upTotal": 50}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:07+00:00", "downTotal": 300, "upTotal": 70}]])",
         R"({"validIntervalCount": 0, "downPositiveDeltaBytes": 0, "downNetDeltaBytes": 200, "upNetDeltaBytes": 20,
             "windowDurationMs": 0, "observationLimitReasons": ["no_valid_interval"]})"},
        {"a counter that goes back inside a session",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:07Z", "downTotal": 1000, "upTotal": 5}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:09.5Z", "downTotal": 10, "upTotal": 8}]])",
         R"({"validIntervalCount": 1, "downCounterResetCount": 1, "upCounterResetCount": 0, "counterResetCount": 1,
             "downPositiveDeltaBytes": 0, "upPositiveDeltaBytes": 3, "downNetDeltaBytes": null, "upNetDeltaBytes": 3,
             "windowDurationMs": 2500, "observationLimited": true, "observationLimitReasons": ["counter_reset"]})"},
        {"a legacy recording: a reset separates two sessions",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:07Z", "downTotal": 100, "upTotal": 50}],
             ["traffic.session_reset", {"reason": "disconnect"}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:09Z", "downTotal": 5, "upTotal": 60}]])",
         R"({"sessionResetCount": 1, "crossSessionIntervalCount": 1, "validIntervalCount": 0,
             "counterResetCount": 0, "downNetDeltaBytes": null, "upNetDeltaBytes": null, "windowDurationMs": 2000,
             "observationLimitReasons": ["no_valid_interval", "session_reset"]})"},
        {"with identity markers a sample without its sampler is a session of its own",
         R"([["traffic.session_reset", {"enqueuedAt": null}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:07Z", "downTotal": 100, "upTotal": 50,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 2}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:09Z", "downTotal": 150, "upTotal": 60,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 2}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:11Z", "downTotal": 170, "upTotal": 70}]])",
         R"({"sessionResetCount": 1, "crossSessionIntervalCount": 1, "validIntervalCount": 1,
             "downPositiveDeltaBytes": 50, "upPositiveDeltaBytes": 10,
             "observationLimitReasons": ["session_reset", "unattributed_async_boundary"]})"},
        {"two sampler sessions interleaved are regrouped, each by time",
         R"([["traffic.session_reset", {"enqueuedAt": "2025-03-04T05:06:00Z"}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:01Z", "downTotal": 100, "upTotal": 1,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 1}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:05Z", "downTotal": 1000, "upTotal": 1,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 2}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:03Z", "downTotal": 300, "upTotal": 1,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 1}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:02Z", "downTotal": 200, "upTotal": 1,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 1}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:06Z", "downTotal": 1600, "upTotal": 1,
               "samplerInstance": "0f8fad5b-d9cb-469f-a165-70867728950e", "samplerGeneration": 2}]])",
         R"({"validIntervalCount": 3, "crossSessionIntervalCount": 1, "counterResetCount": 0,
             "downPositiveDeltaBytes": 800, "downNetDeltaBytes": null, "windowDurationMs": 5000,
             "firstSampledAt": "2025-03-04T05:06:01Z", "lastSampledAt": "2025-03-04T05:06:06Z",
             "observationLimitReasons": ["session_reset"]})"},
        {"counter rule: a float truncated, a negative, a text and null invalid",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:01Z", "downTotal": 12.9, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:02Z", "downTotal": 20, "upTotal": -0.0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:03Z", "downTotal": -1, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:04Z", "downTotal": "12", "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:05Z", "downTotal": null, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:06Z", "downTotal": -0.5, "upTotal": 0}]])",
         R"({"sampleCount": 6, "validSampleCount": 2, "invalidSampleCount": 4, "validIntervalCount": 1,
             "downPositiveDeltaBytes": 8, "downNetDeltaBytes": 8, "upNetDeltaBytes": 0,
             "observationLimitReasons": ["invalid_sample"]})"},
        {"counter rule: a float of 2^64 or more saturates",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:01Z", "downTotal": 0, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:02Z", "downTotal": 1e30, "upTotal": 0}]])",
         R"({"downPositiveDeltaBytes": 18446744073709551615, "downNetDeltaBytes": 18446744073709551615})"},
        {"rate rule: negative rates neither peak nor zero; zero rates with growth",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:01Z", "downTotal": 100, "upTotal": 5,
               "downRate": 7.5, "upRate": 2}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:02Z", "downTotal": 200, "upTotal": 5,
               "downRate": 0, "upRate": 0.0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:03Z", "downTotal": 300, "upTotal": 5,
               "downRate": -5, "upRate": -1.5}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:04Z", "downTotal": 400, "upTotal": 9,
               "downRate": -0.0, "upRate": "fast"}],
             ["traffic.snapshot", {"downRate": 90.25, "upRate": 0}]])",
         R"({"downPeakRateBytesPerSecond": 90.25, "upPeakRateBytesPerSecond": 2.0,
             "downNonzeroRateWindowCount": 2, "upNonzeroRateWindowCount": 1,
             "downZeroRateSampleCount": 2, "upZeroRateSampleCount": 2, "bothZeroRateSampleCount": 1,
             "downZeroRateWithGrowthCount": 2, "upZeroRateWithGrowthCount": 0,
             "observationLimitReasons": ["invalid_sample"]})"},
        {"failures: an empty text or null is none, false or 0 is one",
         R"([["traffic.snapshot", {"failureReason": ""}], ["traffic.snapshot", {"failureReason": null}],
             ["traffic.snapshot", {"failureReason": false}], ["traffic.snapshot", {"failureReason": 0}],
             ["traffic.snapshot", {"failureReason": "stats_query_timeout"}], ["traffic.snapshot", {}]])",
         R"({"failureSampleCount": 3, "sampleCount": 6, "validSampleCount": 0,
             "observationLimitReasons": ["no_valid_interval", "invalid_sample", "failure_sample"]})"},
        {"sampledAt: a space and an offset accepted and ordered in UTC, a bare date refused",
         R"([["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:08Z", "downTotal": 200, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04 13:06:07+08:00", "downTotal": 100, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": "2025-03-04", "downTotal": 50, "upTotal": 0}],
             ["traffic.snapshot", {"sampledAt": 1741064768, "downTotal": 50, "upTotal": 0}]])",
         R"({"validSampleCount": 2, "validIntervalCount": 1, "downPositiveDeltaBytes": 100, "counterResetCount": 0,
             "windowDurationMs": 1000, "firstSampledAt": "2025-03-04 13:06:07+08:00",
             "lastSampledAt": "2025-03-04T05:06:08Z", "observationLimitReasons": ["invalid_sample"]})"},
        {"texts counted by their exact bytes; ages rounded down",
         R"([["traffic.snapshot", {"source": "singBoxStats", "rateState": "retained", "sampleAgeMs": 10,
               "cacheReason": "fresh_sample_cache"}],
             ["traffic.snapshot", {"source": "singBoxStats", "rateState": "Retained", "sampleAgeMs": 21,
               "cacheReason": "fresh_sample_cache"}],
             ["traffic.snapshot", {"source": "serviceCache", "rateState": 1, "sampleAgeMs": 3.7}],
             ["traffic.snapshot", {"source": "", "sampleAgeMs": -4, "cacheReason": null}]])",
         R"({"sourceCounts": {"": 1, "serviceCache": 1, "singBoxStats": 2}, "singBoxStatsSampleCount": 2,
             "serviceCacheSampleCount": 1, "cacheReasonCounts": {"fresh_sample_cache": 2},
             "rateStateCounts": {"Retained": 1, "retained": 1}, "retainedRateSampleCount": 1,
             "sampleAgeObservedCount": 3, "maxSampleAgeMs": 21, "averageSampleAgeMs": 11})"},
        {"details of any shape summarise",
         R"([["traffic.session_reset", "enqueuedAt"], ["traffic.snapshot", "text"], ["traffic.snapshot", null],
             ["traffic.snapshot", [1, 2]], ["traffic.session_reset", 7]])",
         R"({"sampleCount": 3, "invalidSampleCount": 3, "sessionResetCount": 2,
             "observationLimitReasons": ["no_valid_interval", "invalid_sample"]})"},
    };
    // Some results come from samples that are invalid as intervals go. In the rate row the last
    // sample has no time and no totals, yet its 90.25 is the peak. Down rates of 0 and -0.0 meet a
    // total that grew by 100 each time, which gives two zero rates with growth; the up total stays
    // at 5 where its rate is 0.0, so it gives none.
    for (const Row& row : rows) {
        // Names the row in each failure below, which would otherwise show just a member and two
        // values.
        SCOPED_TRACE(row.name);
        // Number rules worth knowing when a row fails: 12.9 is cut to 12, so the step to 20 is 8
        // bytes; -0.0 counts as 0, but -0.5 is refused although cutting it would give 0. Ages are
        // cut likewise: 10, 21 and 3.7 sum to 34, and a third of that rounds down to 11, while the
        // age -4 is not counted.
        const json::Value summary = summarize_manual_traffic(events_of(row.events));
        EXPECT_EQ(summary.size(), 41u);
        // Needs a name of its own: `items()` refers to the object, and a temporary one would be
        // gone before the loop body ran.
        const json::Value expected = json::parse(row.expected).value();
        // Time texts are compared as stored, though they are ordered by instant: 13:06:07+08:00 is
        // 05:06:07 in UTC and so comes before 05:06:08Z, which was recorded first. The summary
        // must give back the offset form unchanged.
        for (const auto& [member, value] : expected.items()) {
            // Kinds matter here as well: an expected peak of 2.0 does not accept an integer 2,
            // even though the sample's rate was written as 2.
            EXPECT_TRUE(json::json_equal(summary[member], value))
                << member << ": " << summary[member].dump() << ", expected " << value.dump();
        }
        // The flag must agree with the list in each row, also in those that do not mention either.
        // The reasons follow from the samples: `insufficient_samples` looks at how many there are,
        // not how many are valid, so three invalid ones do not give it, and a reset that separates
        // no two samples does not give `session_reset`.
        EXPECT_EQ(summary["observationLimited"], !summary["observationLimitReasons"].empty());
    }
}

// The sampler identity in each of its forms names one session; a text that is
// no UUID (what the event redaction leaves of one) or a generation that is no
// integer does not, so every such sample stands alone.
TEST(TrafficSummary, ASamplerIsNamedByAUuidInAnyFormAndAnIntegerGeneration) {
    // `instance` and `generation` are pieces of JSON put into the event text as they are, so their
    // quotes count: `4` is an integer there, and `"4"` with its quotes inside the raw string is a
    // text.
    struct Row {
        const char* instance;
        const char* generation;
        bool names_the_sampler;
    };
    // Upper case, braces, the `urn:uuid:` prefix and missing hyphens still make a UUID. A
    // generation of 0 is a proper one, so it must not be taken for a missing value, while -1 is
    // refused and so is 4.0, which equals an integer but is written as a float. Either half
    // failing is enough to leave the sample without a sampler.
    const std::vector<Row> rows{
        {R"("0f8fad5b-d9cb-469f-a165-70867728950e")", "4", true},
        {R"("{0F8FAD5B-D9CB-469F-A165-70867728950E}")", "4", true},
        {R"("urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e")", "0", true},
        {R"("0f8fad5bd9cb469fa16570867728950e")", "4", true},
        {R"("[REDACTED-UUID]")", "4", false},
        {R"("0f8fad5b-d9cb-469f-a165-70867728950e")", R"("4")", false},
        {R"("0f8fad5b-d9cb-469f-a165-70867728950e")", "-1", false},
        {R"("0f8fad5b-d9cb-469f-a165-70867728950e")", "4.0", false},
        {"null", "4", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.instance) + " " + row.generation);
        // The reset stands before the first sample and so separates none of them. It carries
        // `enqueuedAt`, unlike the bare resets of a legacy recording, where the place of a reset
        // in the list decides the session.
        std::string events = R"([["traffic.session_reset", {"enqueuedAt": "2025-03-04T05:06:00Z"}])";
        // The second becomes the last digit of a two-digit field, so these values must stay below
        // 10. Times and totals both rise, 100, 200, 300, so that nothing but the sampler identity
        // can keep two neighbours from forming an interval.
        for (int second : {1, 2, 3}) {
            events += R"(, ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:0)" + std::to_string(second) +
                      R"(Z", "downTotal": )" + std::to_string(second * 100) +
                      R"(, "upTotal": 0, "samplerInstance": )" + row.instance +
                      R"(, "samplerGeneration": )" + row.generation + "}]";
        }
        // The array is closed here, after the last sample; until then `events` is no complete
        // JSON.
        const json::Value summary = summarize_manual_traffic(events_of(events + "]"));
        // Three samples make two neighbouring pairs. Each pair is either an interval inside one
        // session or a step across a boundary, so the two counts swap between 2 and 0.
        EXPECT_EQ(summary["validIntervalCount"], row.names_the_sampler ? 2u : 0u);
        EXPECT_EQ(summary["crossSessionIntervalCount"], row.names_the_sampler ? 0u : 2u);
        // An empty list for a named sampler means that the reset at the start does not limit the
        // observation. The order of the reasons is part of the comparison.
        const json::Value reasons = row.names_the_sampler
                                        ? json::Value::array()
                                        : json::Value::array({"no_valid_interval", "session_reset",
                                                              "unattributed_async_boundary"});
        EXPECT_EQ(summary["observationLimitReasons"], reasons);
    }
}

// Steps through the walk by hand, which the summary tests cannot show: where it stands after each
// sample, what it has passed on the way, and what it answers at the end.
TEST(TrafficSummary, TheWalkGivesEachSnapshotWithItsIndexAndSessionThenTheEnd) {
    const auto events = events_of(R"([["manual.start", {}],
        ["traffic.snapshot", {"sampledAt": "2025-03-04T05:06:01Z", "downTotal": 1, "upTotal": 2, "downRate": 3,
          "source": "singBoxStats", "failureReason": "x"}],
        ["traffic.session_reset", {}], ["traffic.session_reset", {}],
        ["traffic.snapshot", {"sampleAgeMs": 7}], ["runtime.snapshot", {}]])");
    ManualTrafficSampleWalk walk = begin_manual_traffic_samples(events);
    // The resets here have no `enqueuedAt` and the snapshots no sampler, so sessions are told
    // apart by the resets between them.
    EXPECT_FALSE(walk.identity_markers);

    auto first = next_manual_traffic_sample(walk);
    ASSERT_TRUE(first);
    // The index is the place in the whole event list: `manual.start` at 0 is skipped but still
    // counted, so the caller can find the event again.
    EXPECT_EQ(first->event_index, 1u);
    EXPECT_EQ(first->session_ordinal, 0u);
    EXPECT_TRUE(first->is_valid());
    // The rate was written as the integer 3 and is read as a floating-point number.
    EXPECT_EQ(first->down_rate, 3.0);
    EXPECT_EQ(first->source, "singBoxStats");
    // A failure does not make a sample invalid: this one has both its time and its totals, and a
    // reason too.
    EXPECT_TRUE(first->has_failure);
    // The walk already stands after the event it has just given, so the next call cannot give it
    // twice.
    EXPECT_EQ(walk.position, 2u);

    auto second = next_manual_traffic_sample(walk);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->event_index, 4u);
    // The session number rises by one however many resets lie between two samples, as sessions
    // without samples are not numbered.
    EXPECT_EQ(second->session_ordinal, 1u) << "two resets passed: a new legacy session";
    // The resets themselves are counted singly, in contrast to the session number above.
    EXPECT_EQ(walk.session_resets_passed, 2u);
    // A snapshot without time and totals is still handed out, so the caller has to ask `is_valid`
    // before using them. Its age is read all the same.
    EXPECT_FALSE(second->is_valid());
    EXPECT_EQ(second->sample_age_ms, 7u);
    // A missing `sampledAt` gives an empty text.
    EXPECT_EQ(second->sampled_at_text, "");

    EXPECT_FALSE(next_manual_traffic_sample(walk));
    // The last call went past `runtime.snapshot` to find no more samples, so the position is now
    // 6, the size of the list.
    EXPECT_EQ(walk.position, events.size());
    // Asking again after the end must give nothing again and must not read beyond the list.
    EXPECT_FALSE(next_manual_traffic_sample(walk));
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
