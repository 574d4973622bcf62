// The live routing samples of one session: the archival of a replaced
// capture's sample, the retention of at most four segments with the counters
// every live sample carries, and the stale sample test.
#include "services/recording/manual_diagnostics/routing_segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

using session_testing::event_at;
using session_testing::session_of;

ManualDiagnosticEvent live_sample(std::string at, const json::Value& details) {
    // The key marks the event as the live sample; the details are replaced afterwards as a whole,
    // so a test can also pass null or an array.
    auto event = event_at(std::move(at), std::string(kRoutingLiveKey),
                          "Official core live routing observations (bounded, forward only)");
    event.details = details;
    return event;
}

ManualDiagnosticEvent live_of(std::string at, std::string capture, std::uint64_t revision) {
    return live_sample(std::move(at), json::Value{{"captureId", capture}, {"sampleRevision", revision}});
}

// The sequence is a JSON value and not a number so that the retention cases can pass text or a
// negative one.
ManualDiagnosticEvent segment_of(std::string capture, json::Value sequence) {
    auto event =
        event_at("2025-03-04T05:00:00+00:00", std::string(kRoutingSegmentKey), std::string(kRoutingSegmentMessage));
    event.details = json::Value{{"captureId", capture}, {"segmentSequence", sequence}};
    return event;
}

std::vector<std::string> keys_of(const ManualDiagnosticSession& session) {
    std::vector<std::string> keys;
    for (const auto& event : session.events) {
        // `dump` keeps the quotes around a text, so a live sample of c2 reads
        // manual.routing.live:"c2". An event without a capture id gives its bare key.
        keys.push_back(event.key +
                       (event.details.contains("captureId") ? ":" + event.details["captureId"].dump() : ""));
    }
    return keys;
}

TEST(RoutingSegments, ASecondCaptureArchivesTheFirstOnesSampleAsSegmentOne) {
    testing::FakeTime time;
    auto session = session_of("r1", "2025-03-04T05:06:07+00:00");
    // An unrelated event at the front shows that the live sample's handling leaves the others and
    // their order alone.
    session.events.push_back(event_at("2025-03-04T05:06:08+00:00"));
    apply_routing_live_event(session,
                             live_sample("2025-03-04T05:06:09+00:00", {{"captureId", "c1"},
                                                                       {"sampleRevision", 3},
                                                                       {"status", "running"},
                                                                       {"transportAttached", true},
                                                                       {"sources", {{"logs", {{"connected", true}}}}},
                                                                       {"flows", json::Value::array()}}),
                             time);
    // No live sample was there to replace, so this one is appended: 1 + 1 = 2 events.
    ASSERT_EQ(session.events.size(), 2u);
    EXPECT_FALSE(session.events[1].details.contains("reportHistory")) << "nothing archived yet";

    // c2 takes over the place of c1 at index 1, and c1's sample is archived behind it as a
    // segment.
    apply_routing_live_event(session, live_of("2025-03-04T05:06:10+00:00", "c2", 1), time);
    EXPECT_EQ(keys_of(session),
              (std::vector<std::string>{"probe.event", "manual.routing.live:\"c2\"", "manual.routing.segment:\"c1\""}));
    const auto& segment = session.events[2];
    EXPECT_EQ(segment.message, kRoutingSegmentMessage);
    // The segment carries the time of the fake clock, 05:06:07, while the sample's own 05:06:09 is
    // kept in `segmentLastUpdatedAt`.
    EXPECT_EQ(segment.at, "2025-03-04T05:06:07+00:00") << "archived now";
    // Archiving turns off whatever claims a live state: the status becomes historical, and
    // `transportAttached` and the source's `connected` become false. The former values move to the
    // fields ending in `AtLastObservation`, so what was last seen is not lost.
    EXPECT_EQ(segment.details,
              (json::Value{{"captureId", "c1"},
                           {"sampleRevision", 3},
                           {"status", "historical"},
                           {"statusAtLastObservation", "running"},
                           {"transportAttached", false},
                           {"transportAttachedAtLastObservation", true},
                           {"sources", {{"logs", {{"connected", false}, {"connectedAtLastObservation", true}}}}},
                           {"flows", json::Value::array()},
                           {"historicalSegment", true},
                           {"currentSubscription", false},
                           {"segmentSequence", 1},
                           {"segmentLastUpdatedAt", "2025-03-04T05:06:09+00:00"},
                           {"archiveReason", "capture_replaced"}}));
    // The counters agree with each other: the last number given out is 1 and one segment is
    // retained, so 1 - 1 = 0 were dropped.
    EXPECT_EQ(session.events[1].details["reportHistory"], (json::Value{{"scope", "previous_capture_aggregates_only"},
                                                                       {"currentSubscription", false},
                                                                       {"historyReplayed", false},
                                                                       {"maxRetainedSegments", 4},
                                                                       {"retainedSegmentCount", 1},
                                                                       {"lastSegmentRevision", 1},
                                                                       {"droppedSegmentCount", 0},
                                                                       {"observationLimited", false},
                                                                       {"limitedReason", nullptr}}));

    // The sample of a capture already archived (a merged copy) replaces
    // without a second segment; a sample without a capture id archives nothing.
    session.events.push_back(segment_of("c3", 2));
    auto replaced = live_of("2025-03-04T05:06:11+00:00", "c3", 1);
    // Now the live sample and an archived segment both belong to c3, the state that a merge of two
    // copies can leave.
    session.events[1] = replaced;
    apply_routing_live_event(session, live_sample("2025-03-04T05:06:12+00:00", json::Value{{"sampleRevision", 1}}),
                             time);
    // c3 appears once among the segments, and its sequence 2 puts it before c1 with 1.
    EXPECT_EQ(keys_of(session),
              (std::vector<std::string>{"probe.event", "manual.routing.live", "manual.routing.segment:\"c3\"",
                                        "manual.routing.segment:\"c1\""}));
    // The sample replaced here has no capture id, so no segment is made from it: the count stays
    // at 4 (the probe, the live sample and two segments) and the last number stays at 2.
    apply_routing_live_event(session, live_of("2025-03-04T05:06:13+00:00", "c4", 1), time);
    EXPECT_EQ(session.events.size(), 4u);
    EXPECT_EQ(session.events[1].details["reportHistory"]["lastSegmentRevision"], 2);
}

TEST(RoutingSegments, SixCapturesKeepTheFourNewestSegments) {
    testing::FakeTime time;
    auto session = session_of("r1", "2025-03-04T05:06:07+00:00");
    // The first capture has nothing to archive; each later one archives the one before. That makes
    // c1 to c5 segments 1 to 5 and leaves c6 live.
    for (int capture = 1; capture <= 6; ++capture) {
        apply_routing_live_event(
            session,
            live_of("2025-03-04T05:06:1" + std::to_string(capture) + "+00:00", "c" + std::to_string(capture), 1), time);
    }
    // c1 with sequence 1 has gone, and the four kept stand behind the live sample with the highest
    // sequence first.
    EXPECT_EQ(keys_of(session),
              (std::vector<std::string>{"manual.routing.live:\"c6\"", "manual.routing.segment:\"c5\"",
                                        "manual.routing.segment:\"c4\"", "manual.routing.segment:\"c3\"",
                                        "manual.routing.segment:\"c2\""}));
    const auto& history = session.events[0].details["reportHistory"];
    EXPECT_EQ(history["retainedSegmentCount"], 4);
    // The revision keeps counting past the limit of four and so is not the number of segments
    // held: 5 given out, 4 retained, 5 - 4 = 1 dropped.
    EXPECT_EQ(history["lastSegmentRevision"], 5);
    EXPECT_EQ(history["droppedSegmentCount"], 1);
    EXPECT_EQ(history["observationLimited"], true);
    EXPECT_EQ(history["limitedReason"], "capture_history_truncated");
    // The same two numbers, last revision and dropped count, can be read back from the events
    // alone.
    EXPECT_EQ(summarize_routing_segment_history(session.events), (RoutingSegmentHistory{5, 1}));
}

TEST(RoutingSegments, TheRetentionKeepsOneWellFormedSegmentPerCapture) {
    struct Case {
        const char* name;
        std::vector<ManualDiagnosticEvent> segments;
        std::vector<std::string> kept;
    };
    // Keeps the key and message of a segment and swaps its details, for shapes that `segment_of`
    // cannot build.
    auto shaped = [](json::Value details) {
        auto event = segment_of("x", 1);
        event.details = std::move(details);
        return event;
    };
    // Two limits act together. With a highest sequence of 5 the window ends at 5 - 4 = 1, so a
    // segment numbered 1 goes even when only two are present. In the last case e has sequence 2
    // and lies inside the window, but it ranks fifth and goes because four are kept. Its
    // neighbours b and c share sequence 4 and are ordered by capture id.
    const std::vector<Case> cases{
        {"the higher sequence of one capture",
         {segment_of("a", 3), segment_of("a", 4)},
         {"manual.routing.segment:\"a\""}},
        {"equal sequences: the first met",
         {segment_of("a", 4), shaped({{"captureId", "a"}, {"segmentSequence", 4}, {"n", 2}})},
         {"manual.routing.segment:\"a\""}},
        {"a sequence as text", {segment_of("a", "3"), segment_of("b", 3)}, {"manual.routing.segment:\"b\""}},
        {"no capture id, details no object, a negative sequence",
         {shaped({{"segmentSequence", 3}}), shaped(json::Value::array()), segment_of("a", -3), segment_of("b", 2)},
         {"manual.routing.segment:\"b\""}},
        {"at most last minus four", {segment_of("a", 1), segment_of("b", 5)}, {"manual.routing.segment:\"b\""}},
        {"highest first, equal ones by capture id",
         {segment_of("d", 3), segment_of("c", 4), segment_of("b", 4), segment_of("a", 5), segment_of("e", 2)},
         {"manual.routing.segment:\"a\"", "manual.routing.segment:\"b\"", "manual.routing.segment:\"c\"",
          "manual.routing.segment:\"d\""}},
    };
    for (const auto& c : cases) {
        auto session = session_of("r1", "2025-03-04T05:06:07+00:00");
        session.events = c.segments;
        // These two events are added behind the segments on purpose: the retention has to move the
        // segments to the end, as the expected order shows.
        session.events.push_back(event_at("2025-03-04T05:06:08+00:00"));
        // The null details must become an object, since the counters are read from them below.
        session.events.push_back(live_sample("2025-03-04T05:06:09+00:00", nullptr));
        apply_routing_segment_retention(session, {});
        auto expected = std::vector<std::string>{"probe.event", "manual.routing.live"};
        expected.insert(expected.end(), c.kept.begin(), c.kept.end());
        EXPECT_EQ(keys_of(session), expected) << c.name;
        // Only the case of equal sequences has an `n`, in its second segment. Both segments give
        // the same key text, so the absence of `n` is what proves that the first one was kept.
        if (c.kept.size() == 1 && c.segments.size() == 2 && c.segments[1].details.contains("n")) {
            EXPECT_FALSE(session.events.back().details.contains("n")) << c.name;
        }
        EXPECT_EQ(session.events[1].details["reportHistory"]["retainedSegmentCount"], c.kept.size()) << c.name;
    }

    // Without any archival nothing changes; the floor counts as shown.
    auto untouched = session_of("r1", "2025-03-04T05:06:07+00:00");
    untouched.events.push_back(live_of("2025-03-04T05:06:09+00:00", "c1", 1));
    // No segments and an empty floor: there is no history to report, so the live sample gets no
    // counters.
    apply_routing_segment_retention(untouched, {});
    EXPECT_FALSE(untouched.events[0].details.contains("reportHistory"));
    // The floor says that seven numbers were given out and two segments dropped. With none
    // retained the dropped count comes to 7 - 0 = 7, which is above the floor's 2 and therefore
    // wins.
    apply_routing_segment_retention(untouched, {7, 2});
    EXPECT_EQ(untouched.events[0].details["reportHistory"]["lastSegmentRevision"], 7);
    EXPECT_EQ(untouched.events[0].details["reportHistory"]["droppedSegmentCount"], 7) << "none of seven is kept";
}

TEST(RoutingSegments, ASampleIsStaleBesideOneOfItsCaptureAsNew) {
    // The array has neither a capture id nor a revision; it must not disturb the comparison with
    // the other two.
    const std::vector<ManualDiagnosticEvent> held{
        live_of("2025-03-04T05:06:09+00:00", "c1", 5),
        live_sample("2025-03-04T05:06:09+00:00", json::Value{{"sampleRevision", 2}}),
        live_sample("2025-03-04T05:06:09+00:00", json::Value::array()),
    };
    struct Case {
        json::Value details;
        bool stale;
    };
    // A sample is stale unless its revision is above that held for its capture: beside c1 at 5,
    // revision 5 is stale and 6 is not. A missing revision or the text "6" does not count as
    // newer. For c2 nothing is held, so even a sample without a revision is accepted. Samples
    // without a capture id are compared with the held one that has none: 2 is stale, 3 is not.
    const std::vector<Case> cases{
        {{{"captureId", "c1"}, {"sampleRevision", 5}}, true},
        {{{"captureId", "c1"}, {"sampleRevision", 6}}, false},
        {{{"captureId", "c1"}}, true},
        {{{"captureId", "c1"}, {"sampleRevision", "6"}}, true},
        {{{"captureId", "c2"}, {"sampleRevision", 1}}, false},
        {{{"captureId", "c2"}}, false},
        {{{"sampleRevision", 2}}, true},
        {{{"sampleRevision", 3}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_stale_routing_live_sample(held, c.details), c.stale) << c.details.dump();
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics::store
