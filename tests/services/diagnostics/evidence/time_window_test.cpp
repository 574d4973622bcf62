/*
 * Checks how a record's start and end are worked out from its startedAt and finishedAt, and from
 * the "at" times of its events where those are missing or unusable. The tables give times as text;
 * utc turns the expected ones into instants and shown prints both sides, so a missing time can be
 * compared like any other. The window is tested first with the events passed in separately, then
 * the cursor walk over the events, and last the start taken from a record that carries its own
 * events.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "foundation/timestamp.h"
#include "services/diagnostics/evidence/time_window.h"

namespace pyrrox::diagnostic_evidence {
namespace time_window_test {

using json::Value;
using timestamp::Instant;

// The text must be valid JSON, because the parse result is dereferenced as it comes.
Value parsed(std::string_view text) { return *json::parse(text); }

// A UTC instant, for the expectations.
std::optional<Instant> utc(const char* text) {
    // A null pointer in a table means that no time is expected. It becomes an empty optional,
    // which shown prints as "none".
    if (!text) return std::nullopt;
    return *timestamp::parse_rfc3339(text);
}

// The nanoseconds are printed as a plain integer without padding, so a quarter of a second ends in
// ".250000000" and five nanoseconds in ".5". The text is for comparing and for failure messages,
// not for reading as a decimal fraction.
std::string shown(const std::optional<Instant>& at) {
    return at ? std::to_string(at->unix_seconds) + "." + std::to_string(at->nanoseconds) : "none";
}

// Start and end are settled separately: each takes its explicit time if that is a full timestamp
// with an offset, and otherwise the earliest or latest event.
TEST(RecordTimeWindow, StartAndEndFromExplicitTimesElseEvents) {
    struct Case {
        const char* record;
        const char* events;
        const char* start;  // UTC, or nullptr for none
        const char* end;
    };
    // Offsets are applied before comparing: 00:00 at +02:00 is 22:00Z the day before, so it
    // precedes 23:30Z, and 01:00 at -01:30 is 02:30Z. A date alone, a time without an offset and a
    // bare number are all refused as startedAt.
    const Case cases[] = {
        {"{}", "[]", nullptr, nullptr},
        {R"({"startedAt":5,"finishedAt":null})", R"([{"at":7},{}])", nullptr, nullptr},
        {"{}", R"([{"at":"2024-03-01T10:00:00Z"}])", "2024-03-01T10:00:00Z", "2024-03-01T10:00:00Z"},
        // Mixed offsets compare as instants, whatever their order in the list.
        {"{}", R"([{"at":"2024-01-01T00:00:00+02:00"},{"at":"2023-12-31T23:30:00Z"}])", "2023-12-31T22:00:00Z",
         "2023-12-31T23:30:00Z"},
        {"{}", R"([{"at":"2023-12-31T23:30:00Z"},{"at":"2024-01-01T00:00:00+02:00"}])", "2023-12-31T22:00:00Z",
         "2023-12-31T23:30:00Z"},
        {"{}", R"([{"at":"2024-01-01t01:00:00-01:30"},{"at":"2024-01-01 03:00:00.25+00:00"}])", "2024-01-01T02:30:00Z",
         "2024-01-01T03:00:00.25Z"},
        // A leap second is the next minute's first instant: not later than it.
        {"{}", R"([{"at":"2017-01-01T00:00:00Z"},{"at":"2016-12-31T23:59:60Z"},{"at":"2016-12-31T23:59:59.9Z"}])",
         "2016-12-31T23:59:59.9Z", "2017-01-01T00:00:00Z"},
        // A startedAt that is no timestamp is ignored.
        {R"({"startedAt":"2024-01-01"})", R"([{"at":"2024-01-02T00:00:00Z"},{"at":"2024-01-03T00:00:00Z"}])",
         "2024-01-02T00:00:00Z", "2024-01-03T00:00:00Z"},
        {R"({"startedAt":"2024-01-01T00:00:00"})", R"([{"at":"2024-01-02T00:00:00Z"}])", "2024-01-02T00:00:00Z",
         "2024-01-02T00:00:00Z"},
        {R"({"startedAt":1704067200})", R"([{"at":"2024-01-02T00:00:00Z"}])", "2024-01-02T00:00:00Z",
         "2024-01-02T00:00:00Z"},
        // Explicit times win over the events.
        {R"({"startedAt":"2024-01-01T12:00:00+01:00","finishedAt":"2024-01-05T00:00:00Z"})",
         R"([{"at":"2023-01-01T00:00:00Z"},{"at":"2025-01-01T00:00:00Z"}])", "2024-01-01T11:00:00Z",
         "2024-01-05T00:00:00Z"},
        {R"({"finishedAt":"2024-01-05T00:00:00Z"})", "[]", nullptr, "2024-01-05T00:00:00Z"},
        // No usable event and no finishedAt: the end is the start.
        {R"({"startedAt":"2024-01-01T00:00:00Z"})", R"([{"at":"soon"}])", "2024-01-01T00:00:00Z",
         "2024-01-01T00:00:00Z"},
        // Nothing relates the two.
        {R"({"startedAt":"2024-02-01T00:00:00Z","finishedAt":"2024-01-01T00:00:00Z"})", "[]", "2024-02-01T00:00:00Z",
         "2024-01-01T00:00:00Z"},
        // Unusable events are skipped; the rest still count.
        {"{}", R"([{"at":3},"2020-01-01T00:00:00Z",{"when":"2020-01-01T00:00:00Z"},{"at":"2024-06-01T00:00:00Z"},null])",
         "2024-06-01T00:00:00Z", "2024-06-01T00:00:00Z"},
        // A record that is not an object has no explicit times; its events count.
        {R"(["startedAt","2020-01-01T00:00:00Z"])", R"([{"at":"2024-06-01T00:00:00Z"}])", "2024-06-01T00:00:00Z",
         "2024-06-01T00:00:00Z"},
        {R"("2020-01-01T00:00:00Z")", "[]", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The parsed list is given a name so that begin and end below come from the same object,
        // which lives until the copy is made.
        const Value events = parsed(c.events);
        const RecordTimeWindow window =
            compute_time_window_from_events(parsed(c.record), std::vector<Value>(events.begin(), events.end()));
        EXPECT_EQ(shown(window.start), shown(utc(c.start))) << c.record << " " << c.events;
        EXPECT_EQ(shown(window.end), shown(utc(c.end))) << c.record << " " << c.events;
    }
}

// The cursor is the caller's only state: each call resumes from it, skips elements without a
// usable time and leaves it just past the event it returned.
TEST(RecordTimeWindow, NextEventTimeWalksUsableEventsInListOrder) {
    const Value list = parsed(
        R"([{"at":"2024-01-02T00:00:00Z"},7,{"at":"2024-01-01T00:00:00+05:00"},{"at":""},{"at":"2024-01-03T00:00:00Z"},{}])");
    const std::vector<Value> events(list.begin(), list.end());
    std::vector<std::string> seen;
    std::vector<std::size_t> cursors;
    std::size_t cursor = 0;
    // The last call finds only the trailing {} and returns nothing, which ends the loop but still
    // moves the cursor to the end.
    while (std::optional<Instant> at = next_event_time(events, cursor)) {
        seen.push_back(shown(at));
        cursors.push_back(cursor);
    }
    // List order is kept and not time order: the second event, midnight at +05:00, is 19:00Z on 31
    // December and so earlier than the first.
    EXPECT_EQ(seen, (std::vector<std::string>{shown(utc("2024-01-02T00:00:00Z")), shown(utc("2023-12-31T19:00:00Z")),
                                              shown(utc("2024-01-03T00:00:00Z"))}));
    // The usable events sit at positions 0, 2 and 4, so the cursor reads 1, 3 and 5 after them.
    EXPECT_EQ(cursors, (std::vector<std::size_t>{1, 3, 5}));
    EXPECT_EQ(cursor, events.size());
    // Calling again at the end is allowed and still gives nothing.
    EXPECT_FALSE(next_event_time(events, cursor));
}

TEST(RecordTimeWindow, RecordStartTakesItsOwnEvents) {
    struct Case {
        const char* record;
        const char* start;
    };
    // In the first row 23:00 at -02:00 is 01:00Z on 2 January, so the other event is the earlier
    // one despite its later date. A single event object is read as a list of one, but a bare
    // string is not. Neither finishedAt nor an "at" on the record itself supplies a start, and a
    // record that is an array is not taken for its own event list.
    const Case cases[] = {
        {R"({"events":[{"at":"2024-01-02T00:00:00Z"},{"at":"2024-01-01T23:00:00-02:00"}]})", "2024-01-02T00:00:00Z"},
        {R"({"events":{"at":"2024-01-02T00:00:00Z"}})", "2024-01-02T00:00:00Z"},
        {R"({"events":"2024-01-02T00:00:00Z"})", nullptr},
        {R"({"events":null,"finishedAt":"2024-01-02T00:00:00Z"})", nullptr},
        {R"({"startedAt":"2024-01-05T00:00:00Z","events":[{"at":"2024-01-02T00:00:00Z"}]})", "2024-01-05T00:00:00Z"},
        {R"({"at":"2024-01-02T00:00:00Z"})", nullptr},
        {R"([{"at":"2024-01-02T00:00:00Z"}])", nullptr},
        {"null", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(record_start_time(parsed(c.record))), shown(utc(c.start))) << c.record;
}

}  // namespace time_window_test
}  // namespace pyrrox::diagnostic_evidence
