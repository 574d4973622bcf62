#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "foundation/timestamp.h"

namespace pyrrox {
namespace {

using namespace std::chrono;

sys_time<nanoseconds> at(year_month_day date, hours h, minutes m, seconds s, nanoseconds fraction = nanoseconds(0)) {
    return sys_days(date) + h + m + s + fraction;
}

system_clock::time_point to_clock(sys_time<nanoseconds> t) { return time_point_cast<system_clock::duration>(t); }

TEST(Rfc3339Utc, UsesAsFewFractionDigitsAsNeeded) {
    struct Case {
        sys_time<nanoseconds> time;
        const char* expected;
    };
    const auto d = 2023y / March / 5d;
    const Case cases[] = {
        {sys_time<nanoseconds>{}, "1970-01-01T00:00:00+00:00"},
        {at(d, 7h, 8min, 9s), "2023-03-05T07:08:09+00:00"},
        {at(d, 7h, 8min, 9s, 123ms), "2023-03-05T07:08:09.123+00:00"},
        {at(d, 7h, 8min, 9s, 500ms), "2023-03-05T07:08:09.500+00:00"},
        {at(d, 7h, 8min, 9s, 1ms), "2023-03-05T07:08:09.001+00:00"},
        {at(d, 7h, 8min, 9s, 123456us), "2023-03-05T07:08:09.123456+00:00"},
        {at(d, 7h, 8min, 9s, 100us), "2023-03-05T07:08:09.000100+00:00"},
        {at(d, 7h, 8min, 9s, 123456789ns), "2023-03-05T07:08:09.123456789+00:00"},
        {at(d, 7h, 8min, 9s, 1ns), "2023-03-05T07:08:09.000000001+00:00"},
        {at(d, 23h, 59min, 59s, 999999999ns), "2023-03-05T23:59:59.999999999+00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timestamp::format_rfc3339_utc(to_clock(c.time)), c.expected);
    }
}

TEST(Rfc3339Utc, CalendarEdges) {
    struct Case {
        sys_time<nanoseconds> time;
        const char* expected;
    };
    const Case cases[] = {
        // January and February count to the previous year inside the day algorithm.
        {at(1970y / January / 31d, 12h, 0min, 0s), "1970-01-31T12:00:00+00:00"},
        {at(1970y / February / 28d, 23h, 59min, 59s), "1970-02-28T23:59:59+00:00"},
        {at(1970y / March / 1d, 0h, 0min, 0s), "1970-03-01T00:00:00+00:00"},
        // Before the epoch: the second is floored and the fraction stays positive.
        {sys_time<nanoseconds>{} - 500ms, "1969-12-31T23:59:59.500+00:00"},
        {sys_time<nanoseconds>{} - 1s, "1969-12-31T23:59:59+00:00"},
        {at(1969y / February / 14d, 1h, 2min, 3s), "1969-02-14T01:02:03+00:00"},
        // Leap days, including the 400-year rule, and a century that is not a leap year.
        {at(2024y / February / 29d, 13h, 14min, 15s, 16ms), "2024-02-29T13:14:15.016+00:00"},
        {at(2000y / February / 29d, 0h, 0min, 0s), "2000-02-29T00:00:00+00:00"},
        {at(2100y / February / 28d, 0h, 0min, 0s) + days(1), "2100-03-01T00:00:00+00:00"},
        {at(2024y / December / 31d, 23h, 59min, 59s), "2024-12-31T23:59:59+00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timestamp::format_rfc3339_utc(to_clock(c.time)), c.expected);
    }
}

// Four year digits name 0000 to 9999; a time outside them is refused rather
// than written with a wrong or clamped year.
TEST(Rfc3339Utc, RefusesYearsTheFormCannotName) {
    struct Case {
        std::int64_t unix_seconds;
        std::optional<std::string> expected;
    };
    const std::int64_t year0 = timestamp::days_from_civil(0, 1, 1) * 86400;
    const std::int64_t year10000 = timestamp::days_from_civil(10000, 1, 1) * 86400;
    const Case cases[] = {
        {year0, "0000-01-01T00:00:00+00:00"},
        {year0 - 1, std::nullopt},                              // 31 December of year -1
        {timestamp::days_from_civil(-1000, 6, 1) * 86400, std::nullopt},
        {year10000 - 1, "9999-12-31T23:59:59+00:00"},
        {year10000, std::nullopt},
        {timestamp::days_from_civil(30828, 9, 14) * 86400, std::nullopt},  // the last Windows file time's year
        {INT64_MAX, std::nullopt},
        {INT64_MIN, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unix_seconds);
        char out[48] = {};
        auto length = timestamp::format_rfc3339_utc_to(out, c.unix_seconds, 0);
        if (c.expected) {
            ASSERT_TRUE(length);
            EXPECT_EQ(std::string(out, *length), *c.expected);
        } else {
            EXPECT_FALSE(length);
            EXPECT_EQ(out[0], '\0') << "nothing is written";
        }
    }
}

TEST(CivilFromDays, AgreesWithTheStandardCalendarFromYear1To9999) {
    const auto first = sys_days(1y / January / 1d).time_since_epoch().count();
    const auto last = sys_days(9999y / December / 31d).time_since_epoch().count();
    for (auto day = first; day <= last; ++day) {
        year_month_day expected{sys_days(days(day))};
        timestamp::CivilDate got = timestamp::civil_from_days(day);
        if (got.year != static_cast<int>(expected.year()) || got.month != static_cast<unsigned>(expected.month()) ||
            got.day != static_cast<unsigned>(expected.day())) {
            FAIL() << "day " << day << ": " << got.year << "-" << got.month << "-" << got.day;
        }
    }
}

}  // namespace
}  // namespace pyrrox

namespace pyrrox::timestamp {
namespace {

TEST(FormatRecordTime, KeepsTheWindowsClockResolution) {
    using namespace std::chrono;
    auto at = system_clock::time_point(seconds(1714557600) + nanoseconds(123456789));
    EXPECT_EQ(format_record_time(at), "2024-05-01T10:00:00.123456700+00:00");
    EXPECT_EQ(format_record_time(system_clock::time_point(seconds(1714557600) + nanoseconds(99))),
              "2024-05-01T10:00:00+00:00");
    EXPECT_EQ(format_record_time(system_clock::time_point(seconds(1714557600) + milliseconds(120))),
              "2024-05-01T10:00:00.120+00:00");
}

}  // namespace
}  // namespace pyrrox::timestamp

namespace pyrrox::timestamp {
namespace {

TEST(Rfc3339Parse, KeepsTheWholeRangeOfTheFormat) {
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", Instant{0, 0}},
        {"1969-12-31T23:59:59.999999999Z", Instant{-1, 999'999'999}},
        {"2024-05-01T12:00:00.5+02:00", Instant{1714557600, 500'000'000}},
        {"2262-04-12T00:00:00+00:00", Instant{9'223'372'800, 0}},  // past the nanosecond clock's end
        {"9999-12-31T23:59:59+00:00", Instant{253'402'300'799, 0}},
        {"9999-12-31T23:59:59-23:59", Instant{253'402'387'139, 0}},
        {"0000-01-01T00:00:00+23:59", Instant{-62'167'305'540, 0}},
        {"2016-12-31T23:59:60Z", Instant{1483228800, 0}},  // a leap second is the next second
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-05-01T12:00:00", std::nullopt},
        {"2024-05-01T12:00:00.Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Rfc3339Parse, MillisecondsBetweenInstantsNeverOverflow) {
    const auto first = *parse_rfc3339("0000-01-01T00:00:00Z");
    const auto last = *parse_rfc3339("9999-12-31T23:59:59.999Z");
    EXPECT_EQ(milliseconds_between(first, last), 315'569'519'999'999);
    EXPECT_EQ(milliseconds_between(last, first), -315'569'519'999'999);
    // Truncated toward zero, as a duration cast does.
    EXPECT_EQ(milliseconds_between({0, 0}, {-1, 999'000'001}), 0);
    EXPECT_EQ(milliseconds_between({0, 0}, {-1, 998'999'999}), -1);
    EXPECT_EQ(Instant::from(std::chrono::system_clock::time_point(std::chrono::nanoseconds(-1))),
              (Instant{-1, 999'999'999}));
}

TEST(Rfc3339Parse, ShiftedInstantsStayWithinWhatTheTextNames) {
    const auto first = *parse_rfc3339("0000-01-01T00:00:00Z");
    const auto last = *parse_rfc3339("9999-12-31T23:59:59.999Z");
    EXPECT_EQ(shift_milliseconds(first, 0), first);
    EXPECT_EQ(shift_milliseconds(first, -1), std::nullopt);
    EXPECT_EQ(shift_milliseconds(last, 1), std::nullopt);
    EXPECT_EQ(shift_milliseconds(last, -999), parse_rfc3339("9999-12-31T23:59:59Z"));
    EXPECT_EQ(shift_milliseconds(*parse_rfc3339("2024-05-02T10:20:30.250Z"), -1000),
              parse_rfc3339("2024-05-02T10:20:29.250Z"));
    EXPECT_EQ(shift_milliseconds({0, 500'000'000}, -501), (Instant{-1, 999'000'000}));
    EXPECT_EQ(shift_milliseconds({-1, 999'000'000}, 2001), (Instant{2, 0}));
}

}  // namespace
}  // namespace pyrrox::timestamp
