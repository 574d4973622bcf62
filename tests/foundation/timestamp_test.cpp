#include <gtest/gtest.h>

#include <chrono>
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
