// The runtime context of the stop's summaries: the choice between the live
// snapshot and the session's, as rows over a lookup of the test's; the
// session's newest usable "runtime.snapshot"; the lookup and the recorded
// events over a session on a temporary machine; the DNS summary's additions.
#include "services/diagnostics/manual_control/runtime_context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/kind_equal.h"
#include "foundation/json/text_reader.h"
#include "services/recording/manual_diagnostics/session_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;
using Json = ::pyrrox::json::Value;

Json parsed(std::string_view text) { return json::parse(text).value(); }

// The details are given as JSON text, which lets a test plant shapes that a real snapshot would
// not have, such as an array or a label that is a number.
md::ManualDiagnosticEvent event_of(std::string at, std::string key, std::string_view details) {
    auto event = md::session_testing::event_at(std::move(at), std::move(key));
    event.details = parsed(details);
    return event;
}

// A domain that is not blank is enough to make a snapshot usable. The same text serves as lookup
// outcome, as expected context and as a recorded event, so one value can be followed from the
// session to the selection.
constexpr const char* kUsable = R"({"label":"manual-start","nodeConnectState":{"domain":"node.example"}})";

// Each row passes a live snapshot and a scripted lookup to the selection and compares both
// results: the context to use and the record that explains the choice. The live snapshot wins if
// it is usable, and in every row where the session offers nothing it is still returned as the
// context.
TEST(RuntimeContext, TheLiveSnapshotOrTheSessionsIsChosenAndTheRecordSaysWhy) {
    struct Row {
        const char* name;
        const char* live;
        // The lookup's outcome: "error", "none", a snapshot's details, or
        // nullptr when it must not be asked.
        const char* lookup;
        const char* context;
        const char* record;
    };
    // The reason starts with what was wrong with the live snapshot, an error or missing node
    // state. If the session has none either, the suffix `_and_no_valid_session_snapshot` is added
    // to that same reason. A failed read has a reason of its own and carries the error text. A
    // domain of two blanks counts as missing node state, so the second row does reach the lookup.
    const std::vector<Row> rows{
        {"a usable live snapshot, the session not consulted",
         R"({"nodeConnectState":{"allResolvedIps":["203.0.113.9"]}})", nullptr,
         R"({"nodeConnectState":{"allResolvedIps":["203.0.113.9"]}})",
         R"({"used":false,"source":"live-runtime-snapshot","reason":null,"liveRuntimeContextAvailable":true})"},
        {"the session cannot be read", R"({"nodeConnectState":{"domain":"  "}})", "error",
         R"({"nodeConnectState":{"domain":"  "}})",
         R"({"used":false,"source":"none","reason":"runtime_snapshot_fallback_read_failed",
             "liveRuntimeContextAvailable":false,"error":"failed to lock manual diagnostics process transaction"})"},
        {"a failed live snapshot, the session's chosen",
         R"({"label":"manual-stop","snapshotError":"runtime state unreadable"})", kUsable, kUsable,
         R"({"used":true,"source":"manual-session-runtime-snapshot","reason":"live_runtime_snapshot_error",
             "liveRuntimeContextAvailable":false,"snapshotEventAt":"2025-03-04T05:06:07+00:00",
             "snapshotLabel":"manual-start"})"},
        {"a live snapshot without node state, the session's chosen (no label)",
         R"({"label":"manual-stop","nodeConnectState":{}})", R"({"nodeConnectState":{"resolvedIps":["x"]}})",
         R"({"nodeConnectState":{"resolvedIps":["x"]}})",
         R"({"used":true,"source":"manual-session-runtime-snapshot",
             "reason":"live_runtime_snapshot_missing_node_connect_state","liveRuntimeContextAvailable":false,
             "snapshotEventAt":"2025-03-04T05:06:07+00:00","snapshotLabel":null})"},
        {"a failed live snapshot and none in the session",
         R"({"label":"manual-stop","snapshotError":"runtime state unreadable"})", "none",
         R"({"label":"manual-stop","snapshotError":"runtime state unreadable"})",
         R"({"used":false,"source":"none","reason":"live_runtime_snapshot_error_and_no_valid_session_snapshot",
             "liveRuntimeContextAvailable":false})"},
        {"no node state anywhere", R"({"label":"manual-stop"})", "none", R"({"label":"manual-stop"})",
         R"({"used":false,"source":"none",
             "reason":"live_runtime_snapshot_missing_node_connect_state_and_no_valid_session_snapshot",
             "liveRuntimeContextAvailable":false})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int asked = 0;
        // A null pointer may not be given to a string constructor, so the row without a lookup
        // gets an empty outcome. That outcome is not meant to be used: the count below requires
        // that the lookup was not asked.
        const std::string outcome = row.lookup ? row.lookup : "";
        auto lookup = [&]() -> Result<std::optional<SessionRuntimeSnapshot>> {
            ++asked;
            if (outcome == "error") return fail("failed to lock manual diagnostics process transaction");
            if (outcome == "none") return std::optional<SessionRuntimeSnapshot>();
            Json details = parsed(outcome);
            // A snapshot without a label leaves this empty, which the record must show as a
            // `snapshotLabel` of null instead of leaving the member out.
            std::optional<std::string> label;
            if (details.contains("label")) label = details["label"].get<std::string>();
            return std::optional<SessionRuntimeSnapshot>(
                SessionRuntimeSnapshot{"2025-03-04T05:06:07+00:00", label, details});
        };
        const RuntimeContextSelection selection = select_runtime_context(parsed(row.live), lookup);
        // The count is exact in both directions: a usable live snapshot must not cost a read of
        // the session, and an unusable one must cause a single read, not one for the check and
        // another for the value.
        EXPECT_EQ(asked, row.lookup ? 1 : 0);
        EXPECT_TRUE(json::json_equal(selection.context, parsed(row.context))) << selection.context.dump();
        EXPECT_TRUE(json::json_equal(selection.fallback, parsed(row.record))) << selection.fallback.dump();
    }
}

TEST(RuntimeContext, TheNewestUsableRuntimeSnapshotOfTheSessionIsFound) {
    // The events run from oldest to newest, and the search has to pass over the last three: an
    // array in place of an object, a blank domain, and another event key whose node state would be
    // usable. That leaves index 1, which must win over the older usable one at index 0.
    const std::vector<md::ManualDiagnosticEvent> events{
        event_of("2025-03-04T05:00:01+00:00", "runtime.snapshot",
                 R"({"label":"older","nodeConnectState":{"domain":"old.example"}})"),
        event_of("2025-03-04T05:00:02+00:00", "runtime.snapshot",
                 R"({"label":"newer","nodeConnectState":{"pinnedEndpointIp":"203.0.113.4"}})"),
        event_of("2025-03-04T05:00:03+00:00", "traffic.snapshot",
                 R"({"nodeConnectState":{"domain":"other-key.example"}})"),
        event_of("2025-03-04T05:00:04+00:00", "runtime.snapshot",
                 R"({"label":"unusable","nodeConnectState":{"domain":" "}})"),
        event_of("2025-03-04T05:00:05+00:00", "runtime.snapshot", "[1]"),
    };
    const auto found = newest_usable_runtime_snapshot(events);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at, "2025-03-04T05:00:02+00:00");
    EXPECT_EQ(found->label, "newer");
    EXPECT_EQ(found->snapshot, events[1].details);

    // A label that is not text is dropped, but the snapshot stays usable, since usability rests on
    // the node state alone. Here the resolved addresses provide it without a domain.
    const std::vector<md::ManualDiagnosticEvent> label_no_text{
        event_of("2025-03-04T05:00:01+00:00", "runtime.snapshot",
                 R"({"label":7,"nodeConnectState":{"resolvedIps":["203.0.113.4"]}})")};
    const auto unlabelled = newest_usable_runtime_snapshot(label_no_text);
    ASSERT_TRUE(unlabelled);
    EXPECT_FALSE(unlabelled->label);
    // Without the first two events only the three unusable ones remain, so the search must come
    // back empty and not settle for the least bad one.
    EXPECT_FALSE(newest_usable_runtime_snapshot(std::span(events).subspan(2)));
}

struct RuntimeContextSessionTest : md::session_testing::SessionStoreTest {
    testing::FakeTime time;

    // Replaces the whole session by one with these events. The function returns void because a
    // failing `ASSERT_TRUE` returns from the function it stands in; it ends this helper, not the
    // calling test.
    void write_session(std::vector<md::ManualDiagnosticEvent> events) {
        auto session = md::session_testing::session_of("r1", "2025-03-04T05:00:00+00:00");
        session.events = std::move(events);
        ASSERT_TRUE(store::write_manual_diagnostic_session(session, false));
    }
    // No session on disk gives an empty list, so a test that expects events fails on the count
    // instead of reading through an empty optional.
    std::vector<md::ManualDiagnosticEvent> recorded() {
        auto session = store::read_manual_diagnostic_session_locked(time).value();
        return session ? session->events : std::vector<md::ManualDiagnosticEvent>{};
    }
};

TEST_F(RuntimeContextSessionTest, TheLookupReadsTheSessionOnDiskOrSaysWhyItCannot) {
    EXPECT_EQ(find_session_runtime_snapshot(time).value(), std::nullopt) << "no session";

    // The second event is newer but has no node state, so the lookup must go back to the first.
    // This is the same rule as in the search over a plain list, here through the files.
    write_session({event_of("2025-03-04T05:00:01+00:00", "runtime.snapshot", kUsable),
                   event_of("2025-03-04T05:00:02+00:00", "runtime.snapshot", R"({"label":"manual-stop"})")});
    const auto found = find_session_runtime_snapshot(time).value();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at, "2025-03-04T05:00:01+00:00");
    EXPECT_EQ(found->label, "manual-start");

    // Both copies of the session are broken, so that no readable one is left to answer in place of
    // the other and the read has to fail.
    for (const auto& copy : {md::session_testing::roaming_copy(), md::session_testing::common_copy()}) {
        md::session_testing::plant(copy, "{not json");
    }
    const auto unreadable = find_session_runtime_snapshot(time);
    ASSERT_FALSE(unreadable);
    // The live snapshot has no node state, which forces the selection to ask the session. The
    // failure must not stop the selection: it ends up in the record, with the same message that
    // the direct lookup gave.
    const RuntimeContextSelection selection = select_stop_runtime_context(parsed(R"({"label":"manual-stop"})"), time, time);
    EXPECT_EQ(selection.fallback["reason"], "runtime_snapshot_fallback_read_failed");
    EXPECT_EQ(selection.fallback["error"], unreadable.failure().message);
}

TEST_F(RuntimeContextSessionTest, TheStopRecordsItsChoiceAndTheTwoDnsEvents) {
    write_session({event_of("2025-03-04T05:00:01+00:00", "runtime.snapshot", kUsable)});
    // This call also writes an event, the one at index 1 below, so it has to come before the DNS
    // summary for the order of the recorded events to hold.
    const RuntimeContextSelection selection = select_stop_runtime_context(parsed(R"({"label":"manual-stop"})"), time, time);
    EXPECT_EQ(selection.context, parsed(kUsable));

    // The summary holds both halves, a note of its own and the node's domain in clear. Each
    // recorded event must take one half only, replace the note by its own text and redact the
    // domain, while the three `excluded` members go into both.
    const Json dns = parsed(R"({"resolve":{"ordinaryIpTop":[]},"route":{"targets":3},
        "excludedNodeConnectDomain":"node.example","excludedPinnedEndpointIp":null,"excludedNodeConnectHits":2,
        "note":"n"})");
    const Json completed = complete_stop_traffic_target_dns_summary(dns, selection.fallback, time, time);
    EXPECT_EQ(completed["runtimeContextSource"], "manual-session-runtime-snapshot");
    EXPECT_EQ(completed["runtimeContextFallback"], selection.fallback);

    // The recorded copies hold the node's domain no more than a report does.
    const auto events = recorded();
    // One planted event, one for the chosen context and two for the DNS halves make four. A second
    // event for the context, or a half left out, would change the count.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].key, "runtime.contextFallback");
    EXPECT_EQ(events[1].message, "Runtime context selected for manual diagnostic stop summaries");
    EXPECT_EQ(events[1].details, selection.fallback);
    EXPECT_EQ(events[2].key, "trafficTargetDns.resolve");
    EXPECT_EQ(events[2].message, "Ordinary target DNS samples summarized for manual diagnostics");
    EXPECT_EQ(events[2].details, parsed(R"({"resolve":{"ordinaryIpTop":[]},
        "excludedNodeConnectDomain":"[REDACTED-DOMAIN]","excludedPinnedEndpointIp":null,"excludedNodeConnectHits":2,
        "note":"Ordinary target DNS samples are separated from nodeConnectDns and must not be used as node connection-domain evidence."})"));
    EXPECT_EQ(events[3].key, "trafficTargetDns.route");
    EXPECT_EQ(events[3].message, "Ordinary target route samples summarized for manual diagnostics");
    EXPECT_EQ(events[3].details, parsed(R"({"route":{"targets":3},
        "excludedNodeConnectDomain":"[REDACTED-DOMAIN]","excludedPinnedEndpointIp":null,"excludedNodeConnectHits":2,
        "note":"Ordinary target route samples describe user traffic targets and outlet/runtime behavior, not nodeConnectDns."})"));
}

TEST(RuntimeContext, TheDnsSummaryNamesTheContextSource) {
    struct Row {
        const char* summary;
        const char* fallback;
        const char* source;  // nullptr: the summary unchanged
    };
    // A `used` of true decides the source by itself, even against a `source` of "none". Otherwise
    // the text in `source` is taken, and "none" stands in if it is not text. The string "true" is
    // not the boolean, so the third row falls through to its source of 7 and ends at "none".
    const std::vector<Row> rows{
        {R"({"resolve":{}})", R"({"used":true,"source":"none"})", "manual-session-runtime-snapshot"},
        {R"({"resolve":{}})", R"({"used":false,"source":"live-runtime-snapshot"})", "live-runtime-snapshot"},
        {R"({"resolve":{}})", R"({"used":"true","source":7})", "none"},
        {R"({})", R"({"source":"none"})", "none"},
        {R"(null)", R"({"used":true})", nullptr},
        {R"(["resolve"])", R"({"used":true})", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.summary);
        const Json fallback = parsed(row.fallback);
        const Json completed = add_runtime_context_to_dns_summary(parsed(row.summary), fallback);
        // A summary that is not an object, null or an array, has no place for the two members and
        // must come back as it was.
        if (!row.source) {
            EXPECT_EQ(completed, parsed(row.summary));
            continue;
        }
        EXPECT_EQ(completed["runtimeContextSource"], row.source);
        EXPECT_EQ(completed["runtimeContextFallback"], fallback);
        // Exactly two members are added and none is lost: the summary with `resolve` grows from
        // one to three, the empty one from zero to two.
        EXPECT_EQ(completed.size(), parsed(row.summary).size() + 2);
    }
    for (const char* half : {"resolve", "route"}) {
        const Json details = traffic_target_dns_event_details(parsed("null"), half);
        // The five are the half itself, the three `excluded` members and the note. They are
        // present even for a summary of null, so a reader of the event finds the same members each
        // time, with null for what is unknown.
        EXPECT_EQ(details.size(), 5u);
        for (const auto& [member, value] : details.items()) {
            if (member != "note") {
                EXPECT_TRUE(value.is_null()) << half << " " << member;
            }
        }
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control
