// Timestamps as the system writes them: UTC RFC 3339 with "+00:00" and 0, 3, 6
// or 9 fraction digits (as many as needed), and Windows file-time counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::timestamp {

struct CivilDate {
    std::int64_t year;
    unsigned month, day;
};

// Proleptic Gregorian date of a day count since 1970-01-01. Pure arithmetic,
// usable in a signal handler.
CivilDate civil_from_days(std::int64_t days);
// The inverse: days since 1970-01-01 of a date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
bool is_leap_year(std::int64_t year);

// Writes the RFC 3339 text of a Unix time into `out` (at least 40 bytes) and
// gives its length; nothing (and nothing written) for a time outside the years
// 0000 to 9999, which the form's four year digits cannot name. No allocation:
// usable in a signal handler.
std::optional<std::size_t> format_rfc3339_utc_to(char* out, std::int64_t unix_seconds, std::uint32_t nanoseconds);

// The system clock's range (1677 to 2262) lies inside the form's.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point at);

// An instant anywhere in the range RFC 3339 texts name (years 0000 to 9999,
// moved by an offset of up to a day): whole seconds since 1970-01-01T00:00:00Z
// and the nanoseconds after them. The system clock's 64-bit nanosecond count
// reaches only from 1677 to 2262.
struct Instant {
    std::int64_t unix_seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 1'000'000'000

    auto operator<=>(const Instant&) const = default;
    static Instant from(std::chrono::system_clock::time_point at);
};

// Whole milliseconds from `from` to `to`, negative when `to` is earlier,
// truncated toward zero; exact over the whole range.
std::int64_t milliseconds_between(Instant from, Instant to);
// `at` moved by `milliseconds` (either sign); none when the result falls
// outside the years 0000 to 9999, which RFC 3339 text cannot name.
std::optional<Instant> shift_milliseconds(Instant at, std::int64_t milliseconds);

// An RFC 3339 date-time ("Z" or a numeric offset, any number of fraction
// digits) as an instant; nothing when the text is not one.
std::optional<Instant> parse_rfc3339(std::string_view text);

// An RFC 3339 date-time as it was written: the date and time in its own offset
// (second 60 kept as a leap second), the fraction to nine digits (later digits
// dropped) and the offset in minutes east of UTC.
struct OffsetDateTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;  // second up to 60
    std::uint32_t nanoseconds = 0;                                   // below 1'000'000'000
    int offset_minutes = 0;                                          // -1439 to 1439

    bool operator==(const OffsetDateTime&) const = default;
    // The instant it names (a leap second counts as the next minute's first).
    Instant instant() const;
};

// The text read by the rules of parse_rfc3339, keeping its offset.
std::optional<OffsetDateTime> parse_rfc3339_with_offset(std::string_view text);
// Written back in its own offset: "T", 0, 3, 6 or 9 fraction digits (as many as
// needed), and the offset as a sign and "hh:mm" ("+00:00" for zero, never "Z").
std::string format_rfc3339_with_offset(const OffsetDateTime& at);

// A moment as records carry it: at the 100 ns resolution of the Windows clock
// the records were made for (so nine fraction digits end in "00").
std::string format_record_time(std::chrono::system_clock::time_point at);
// The current wall-clock time in that form.
std::string utc_now_text();

}  // namespace pyrrox::timestamp
