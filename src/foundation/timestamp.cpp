/*
 * Converts between instants, calendar dates and RFC 3339 text. Formatting splits Unix seconds into
 * a day count and a time of day, turns the days into a date and writes fixed-width digits into a
 * caller's buffer; parsing checks fixed positions and then ranges, and takes the reverse path
 * through the day count. Times before 1970 are rounded down throughout, so the nanosecond part of
 * an instant stays between 0 and 999,999,999.
 */
#include "foundation/timestamp.h"

#include "platform/clock.h"

namespace pyrrox::timestamp {
namespace {

// Fills the field from its right end, padding with zeros: 7 at width 3 gives "007". Digits that do
// not fit are dropped from the left, so the value must be below 10 to the power of `width`. No
// terminator is written.
char* put_digits(char* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

// "." and 3, 6 or 9 digits, the fewest that show the fraction; nothing for zero.
char* put_fraction(char* out, std::uint32_t nanoseconds) {
    if (nanoseconds == 0) return out;
    *out++ = '.';
    // 250,000,000 gives ".250", 1,500,000 gives ".001500" and 1,500 gives ".000001500".
    if (nanoseconds % 1'000'000 == 0) return put_digits(out, nanoseconds / 1'000'000, 3);
    if (nanoseconds % 1'000 == 0) return put_digits(out, nanoseconds / 1'000, 6);
    return put_digits(out, nanoseconds, 9);
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
    // Howard Hinnant's days-to-civil algorithm.
    days += 719468;
    // Division rounds toward zero, so a negative count is first moved down to make eras of 146,097
    // days (400 years) round down; `doe` then lies between 0 and 146,096.
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March, which puts the leap day at the end of the year. Day 0 gives
    // era 4, doe 135,080, yoe 369, doy 306 and mp 10: January 1 of the year after 1969, hence the
    // 1 added to the year below.
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {year + (month <= 2 ? 1 : 0), month, day};
}

// The inverse of civil_from_days. It checks nothing, so month and day must be valid already.
// 1970-01-01 becomes year 1969 with doy 306 and doe 135,080, and 4 * 146,097 + 135,080 - 719,468 =
// 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `out` needs room for 35 characters: 19 for date and time, up to 10 for the fraction and 6 for
// the offset. The year is checked before anything is written, so a refusal leaves the buffer
// untouched.
std::optional<std::size_t> format_rfc3339_utc_to(char* out, std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    // Second -1 divides into day 0 and rest -1; the correction makes it day -1 and rest 86,399,
    // which is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilDate date = civil_from_days(days);
    if (date.year < 0 || date.year > 9999) return std::nullopt;
    char* p = out;
    p = put_digits(p, static_cast<std::uint64_t>(date.year), 4);
    *p++ = '-';
    p = put_digits(p, date.month, 2);
    *p++ = '-';
    p = put_digits(p, date.day, 2);
    *p++ = 'T';
    p = put_digits(p, static_cast<std::uint64_t>(rest / 3600), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(rest / 60 % 60), 2);
    *p++ = ':';
    p = put_digits(p, static_cast<std::uint64_t>(rest % 60), 2);
    p = put_fraction(p, nanoseconds);
    for (char c : {'+', '0', '0', ':', '0', '0'}) *p++ = c;
    return static_cast<std::size_t>(p - out);
}

namespace {

bool digits(std::string_view s, std::size_t at, std::size_t n, int& value) {
    // The bounds are tested here, so callers may ask beyond the end of the text. After a failure
    // `value` may hold a partial number and must not be used.
    if (at + n > s.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}


}  // namespace

Instant Instant::from(std::chrono::system_clock::time_point at) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    // Rounding down keeps the remainder from being negative: one millisecond before the epoch is
    // second -1 with 999,000,000 nanoseconds.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    return {seconds.count(), static_cast<std::uint32_t>((since - seconds).count())};
}

std::int64_t milliseconds_between(Instant from, Instant to) {
    // A 64-bit count of nanoseconds covers only about 292 years either side of the epoch, so the
    // sum is made in 128 bits.
    auto total = [](Instant at) { return static_cast<__int128>(at.unix_seconds) * 1'000'000'000 + at.nanoseconds; };
    // Rounds toward zero: 1.5 ms gives 1 and -1.5 ms gives -1. The result is negative when `to` is
    // the earlier one.
    return static_cast<std::int64_t>((total(to) - total(from)) / 1'000'000);
}

std::optional<Instant> shift_milliseconds(Instant at, std::int64_t milliseconds) {
    const __int128 total =
        static_cast<__int128>(at.unix_seconds) * 1'000'000'000 + at.nanoseconds + static_cast<__int128>(milliseconds) * 1'000'000;
    __int128 seconds = total / 1'000'000'000;
    __int128 nanos = total % 1'000'000'000;
    // Shifting second 0 by -1 ms gives a remainder of -1,000,000, which becomes second -1 with
    // 999,000,000 nanoseconds.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --seconds;
    }
    // 0000-01-01T00:00:00Z and the last second of 9999.
    constexpr std::int64_t kFirst = -62'167'219'200, kLast = 253'402'300'799;
    // Years outside 0 to 9999 are refused, so a shifted instant can still be written with a
    // four-digit year.
    if (seconds < kFirst || seconds > kLast) return std::nullopt;
    return Instant{static_cast<std::int64_t>(seconds), static_cast<std::uint32_t>(nanos)};
}

std::optional<OffsetDateTime> parse_rfc3339_with_offset(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The size test must come before the direct indexing. Twenty is the shortest valid length: 19
    // characters of date and time, and a "Z".
    if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
        !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
        s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = is_leap_year(year);
    // The month is tested before it indexes the table. Second 60 is let through for leap seconds
    // at any minute; instant() carries it over, so 23:59:60 equals 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 ||
        minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < s.size() && s[at] == '.') {
        std::size_t start = ++at;
        std::int64_t scale = 100'000'000;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // ".25" adds 2 * 100,000,000 and 5 * 10,000,000. After nine digits the scale is 0, so
            // further digits are accepted but cut off, not rounded.
            nanos += (s[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == start) return std::nullopt;
    }
    int offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
        ++at;
    } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) || oh > 23 ||
            om > 59) {
            return std::nullopt;
        }
        // "-05:30" gives -330. "Z", "+00:00" and "-00:00" all give 0, and the difference is not
        // kept.
        offset = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    return OffsetDateTime{year,
                          static_cast<unsigned>(month),
                          static_cast<unsigned>(day),
                          static_cast<unsigned>(hour),
                          static_cast<unsigned>(minute),
                          static_cast<unsigned>(second),
                          static_cast<std::uint32_t>(nanos),
                          offset};
}

Instant OffsetDateTime::instant() const {
    // The offset is subtracted because local time runs ahead of UTC when it is positive:
    // 1970-01-01T01:00:00+02:00 is 3,600 - 7,200 = -3,600.
    std::int64_t secs = days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 +
                        second - std::int64_t{offset_minutes} * 60;
    return Instant{secs, nanoseconds};
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
    auto at = parse_rfc3339_with_offset(s);
    if (!at) return std::nullopt;
    return at->instant();
}

// Writes the fields as they stand, without checking them; the year must lie between 0 and 9999 to
// fit its four digits.
std::string format_rfc3339_with_offset(const OffsetDateTime& at) {
    char buffer[48];
    char* p = buffer;
    p = put_digits(p, static_cast<std::uint64_t>(at.year), 4);
    *p++ = '-';
    p = put_digits(p, at.month, 2);
    *p++ = '-';
    p = put_digits(p, at.day, 2);
    *p++ = 'T';
    p = put_digits(p, at.hour, 2);
    *p++ = ':';
    p = put_digits(p, at.minute, 2);
    *p++ = ':';
    p = put_digits(p, at.second, 2);
    p = put_fraction(p, at.nanoseconds);
    *p++ = at.offset_minutes < 0 ? '-' : '+';
    // The sign is already written, so the hours and minutes are taken from the magnitude: -330
    // gives 5 and 30.
    const auto offset = static_cast<std::uint64_t>(at.offset_minutes < 0 ? -at.offset_minutes : at.offset_minutes);
    p = put_digits(p, offset / 60, 2);
    *p++ = ':';
    p = put_digits(p, offset % 60, 2);
    return std::string(buffer, static_cast<std::size_t>(p - buffer));
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    char buffer[48];
    auto length = format_rfc3339_utc_to(buffer, seconds.count(), static_cast<std::uint32_t>(nanos));
    // A year the formatter refuses becomes empty text, which callers have to tell from a time.
    return length ? std::string(buffer, *length) : std::string();
}

std::string format_record_time(std::chrono::system_clock::time_point at) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Cuts to steps of 100 nanoseconds, rounding down, so the text is never later than `at`. A
    // fraction of 123,456,789 ns is written as ".123456700", since the fraction has 3, 6 or 9
    // digits.
    return format_rfc3339_utc(std::chrono::floor<Ticks>(at));
}

std::string utc_now_text() { return format_record_time(platform::now()); }

}  // namespace pyrrox::timestamp
