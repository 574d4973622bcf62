// The merge of two copies of one session: which live sample stays, with the
// ownership answered from a kernel state file the test writes and asked only
// where the choice needs it, and the segment counters of both copies.
#include "services/recording/manual_diagnostics/session_merge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_state_fixture.h"
#include "services/recording/manual_diagnostics/routing_segments.h"
#include "session_fixtures.h"

namespace pyrrox::manual_diagnostics::store {
namespace {

using session_testing::event_at;
using session_testing::ownership_asks;
using session_testing::session_of;
using session_testing::write_capture_state;

// The tests build two copies of a session, merge the second into the first in place and read the
// result from the target's events. A live sample carries a revision and perhaps a capture id, and
// these decide together with the state file and prefer_other which sample stays. Without a capture
// the key is left out of the details altogether, not set to null. Other events are matched by
// fingerprint, and routing segments are pruned by the counters kept in the live sample's
// reportHistory.
ManualDiagnosticEvent live(const char* at, std::optional<std::string> capture, std::uint64_t revision) {
    auto event = event_at(at, std::string(kRoutingLiveKey), "Live");
    event.details = json::Value{{"sampleRevision", revision}};
    if (capture) event.details["captureId"] = *capture;
    return event;
}

// The ownership member is constructed after the base's temporary machine and destroyed before it.
struct SessionMergeTest : session_testing::SessionStoreTest {
    session_testing::InstalledOwnershipTest ownership;
};

TEST_F(SessionMergeTest, OneLiveSampleStaysAsTheTableChoosesIt) {
    // Says which capture the state file names: a is "ca", b is "cb", none_named is "cz", which
    // neither sample carries, and no_state means there is no file.
    enum class Owner { none_named, a, b, no_state };
    struct Case {
        const char* name;
        std::optional<ManualDiagnosticEvent> a;
        std::optional<ManualDiagnosticEvent> b;
        Owner owner;
        bool prefer_other;
        std::optional<std::string> kept_at;  // the `at` of the sample that stays
        // The ownership questions expected: none when a sample is missing or both share a capture,
        // otherwise one for each sample that has a capture id.
        int asks;
    };
    // The revisions run against the choice on purpose: b1 wins when "cb" is owned although its 1
    // is below a1's 5, as revisions are compared only within one capture.
    const auto a1 = live("2025-03-04T05:06:10+00:00", "ca", 5);
    const auto b1 = live("2025-03-04T05:06:11+00:00", "cb", 1);
    // Within one capture the higher revision stays, 6 over 5, and a tie keeps the target's sample
    // even when the other copy is preferred. Between captures the owned sample stays whatever
    // prefer_other says; only when neither is owned does prefer_other decide. A sample without a
    // capture id counts as not owned.
    const std::vector<Case> cases{
        {"neither", std::nullopt, std::nullopt, Owner::a, false, std::nullopt, 0},
        {"only the target's", a1, std::nullopt, Owner::b, true, a1.at, 0},
        {"only the other's", std::nullopt, b1, Owner::a, false, b1.at, 0},
        {"one capture, the other newer", a1, live("2025-03-04T05:06:11+00:00", "ca", 6), Owner::b, false, b1.at, 0},
        {"one capture, equal revisions", a1, live("2025-03-04T05:06:11+00:00", "ca", 5), Owner::b, true, a1.at, 0},
        {"the other's owned", a1, b1, Owner::b, false, b1.at, 2},
        {"the target's owned", a1, b1, Owner::a, true, a1.at, 2},
        {"neither owned, other preferred", a1, b1, Owner::none_named, true, b1.at, 2},
        {"neither owned, target kept", a1, b1, Owner::none_named, false, a1.at, 2},
        {"unreadable state counts as not owned", a1, b1, Owner::no_state, false, a1.at, 2},
        {"the other without a capture id", a1, live("2025-03-04T05:06:11+00:00", std::nullopt, 1), Owner::a, true,
         a1.at, 1},
        {"the target without one, the other owned", live("2025-03-04T05:06:10+00:00", std::nullopt, 1), b1, Owner::b,
         false, b1.at, 1},
        {"the target without one, the other not owned", live("2025-03-04T05:06:10+00:00", std::nullopt, 1), b1,
         Owner::none_named, false, a1.at, 1},
        {"the target without one, the other preferred", live("2025-03-04T05:06:10+00:00", std::nullopt, 1), b1,
         Owner::no_state, true, b1.at, 1},
    };
    for (const auto& c : cases) {
        switch (c.owner) {
            case Owner::none_named:
                write_capture_state("r1", "cz");
                break;
            case Owner::a:
                write_capture_state("r1", "ca");
                break;
            case Owner::b:
                write_capture_state("r1", "cb");
                break;
            case Owner::no_state:
                // The cases share one machine, so the file left by an earlier case has to go
                // before this one.
                std::filesystem::remove(startup_recovery::sing_box_data_dir().value() /
                                        kernel_live_capture::kStateFileName);
                break;
        }
        auto target = session_of("r1", "2025-03-04T05:06:00+00:00");
        auto other = target;
        target.events.push_back(event_at("2025-03-04T05:06:01+00:00", "t.only"));
        if (c.a) target.events.push_back(*c.a);
        other.events.push_back(event_at("2025-03-04T05:06:02+00:00", "o.only"));
        if (c.b) other.events.push_back(*c.b);
        ownership_asks() = 0;
        merge_manual_diagnostic_sessions(target, other, c.prefer_other);

        std::vector<std::string> live_at;
        for (const auto& event : target.events) {
            if (event.key == kRoutingLiveKey) live_at.push_back(event.at);
        }
        EXPECT_EQ(live_at, c.kept_at ? std::vector<std::string>{*c.kept_at} : std::vector<std::string>{}) << c.name;
        // The two probe events, one from each copy, survive every case, so the total is 2, or 3
        // when a live sample stays.
        EXPECT_EQ(target.events.size(), 2u + (c.kept_at ? 1 : 0)) << c.name;
        EXPECT_EQ(ownership_asks(), c.asks) << c.name;
    }
}

// Events of one fingerprint (`at`, key, message): a copy's own two are two
// events; one the target holds already is the target's.
TEST_F(SessionMergeTest, NoEventEitherCopyHoldsIsDropped) {
    // The number is not part of the fingerprint, so it tells which copy's event was kept when both
    // hold the same one.
    const auto event = [](const char* at, int n) {
        auto e = event_at(at, "probe.event", "Same");
        e.details = json::Value{{"n", n}};
        return e;
    };
    using Events = std::vector<ManualDiagnosticEvent>;
    struct Case {
        const char* name;
        Events target, other;
        std::vector<int> merged;  // the details' `n`, in order
    };
    const char* t1 = "2025-03-04T05:06:08+00:00";
    const char* t2 = "2025-03-04T05:06:09+00:00";
    // Matching goes by count: one event in the target takes up one of the other copy's, and only
    // the surplus is added. With {1} against {1, 2}, the first is matched and 2 is added; with {1,
    // 2} against {3}, the 3 is matched and the target's details stay. In the last case the added 2
    // sorts before 4 by its time.
    const std::vector<Case> cases = {
        {"held by both, other details", {event(t1, 1)}, {event(t1, 2)}, {1}},
        {"twice in the other only", {}, {event(t1, 1), event(t1, 2)}, {1, 2}},
        {"once in the target, twice in the other", {event(t1, 1)}, {event(t1, 1), event(t1, 2)}, {1, 2}},
        {"twice in the target, once in the other", {event(t1, 1), event(t1, 2)}, {event(t1, 3)}, {1, 2}},
        {"after a shared start", {event(t1, 1), event(t2, 4)}, {event(t1, 1), event(t1, 2), event(t2, 4)}, {1, 2, 4}},
    };
    for (const Case& c : cases) {
        auto target = session_of("r1", "2025-03-04T05:06:07+00:00");
        target.events = c.target;
        auto other = session_of("r1", "2025-03-04T05:06:07+00:00");
        other.events = c.other;
        merge_manual_diagnostic_sessions(target, std::move(other), false);
        std::vector<int> merged;
        for (const auto& e : target.events) merged.push_back(e.details["n"].get<int>());
        EXPECT_EQ(merged, c.merged) << c.name;
    }
}

TEST_F(SessionMergeTest, TheSegmentsArePrunedByTheCountersOfBothCopies) {
    auto target = session_of("r1", "2025-03-04T05:06:00+00:00");
    target.events.push_back(live("2025-03-04T05:06:20+00:00", "c6", 1));
    // The history starts at revision 5 with 2 dropped. Sequence 1 is pruned in the merge, which
    // makes 3 dropped and 2 retained, while the last revision stays 5 although the highest
    // sequence merged in is 3.
    target.events[0].details["reportHistory"] = json::Value{{"lastSegmentRevision", 5}, {"droppedSegmentCount", 2}};
    auto other = session_of("r1", "2025-03-04T05:06:00+00:00");
    other.report_path = "in-progress.txt";
    for (int sequence = 1; sequence <= 3; ++sequence) {
        auto segment = event_at("2025-03-04T05:06:1" + std::to_string(sequence) + "+00:00",
                                std::string(kRoutingSegmentKey), std::string(kRoutingSegmentMessage));
        segment.details = json::Value{{"captureId", "c" + std::to_string(sequence)}, {"segmentSequence", sequence}};
        other.events.push_back(segment);
    }
    write_capture_state("r1", "c6");
    merge_manual_diagnostic_sessions(target, other, false);

    std::vector<std::string> kept;
    for (const auto& event : target.events)
        kept.push_back(event.key + ":" + event.details["captureId"].get<std::string>());
    EXPECT_EQ(kept, (std::vector<std::string>{"manual.routing.segment:c2", "manual.routing.segment:c3",
                                              "manual.routing.live:c6"}))
        << "sequence 1 is at most 5 - 4; then ordered by time";
    // The live sample has the latest time, :20 against :11 to :13 for the segments, so it is the
    // last event after the merge.
    const auto& history = target.events.back().details["reportHistory"];
    EXPECT_EQ(history["retainedSegmentCount"], 2);
    EXPECT_EQ(history["lastSegmentRevision"], 5);
    EXPECT_EQ(history["droppedSegmentCount"], 3);
    // The target had no report path of its own, so it takes the other copy's.
    EXPECT_EQ(target.report_path, "in-progress.txt");

    // A copy with another report id is not merged, even when it is preferred and brings a later
    // live sample.
    auto unrelated = session_of("r2", "2025-03-04T05:06:00+00:00");
    unrelated.events.push_back(live("2025-03-04T05:06:30+00:00", "c9", 1));
    const auto before = target;
    merge_manual_diagnostic_sessions(target, unrelated, true);
    EXPECT_EQ(target.events.size(), before.events.size());
    EXPECT_EQ(target.events.back().details, before.events.back().details);
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics::store
