#include "foundation/timestamp.h"

#include "platform/clock.h"

namespace pyrrox::timestamp {
namespace {

char* put_digits(char* out, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + width;
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
    // Howard Hinnant's days-to-civil algorithm.
    days += 719468;
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto doe = static_cast<unsigned>(days - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    unsigned day = doy - (153 * mp + 2) / 5 + 1;
    unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {year + (month <= 2 ? 1 : 0), month, day};
}

std::size_t format_rfc3339_utc_to(char* out, std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    std::int64_t days = unix_seconds / 86400;
    std::int64_t rest = unix_seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilDate date = civil_from_days(days);
    char* p = out;
    p = put_digits(p, static_cast<std::uint64_t>(date.year < 0 ? 0 : date.year), 4);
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
    if (nanoseconds != 0) {
        *p++ = '.';
        if (nanoseconds % 1'000'000 == 0) p = put_digits(p, nanoseconds / 1'000'000, 3);
        else if (nanoseconds % 1'000 == 0) p = put_digits(p, nanoseconds / 1'000, 6);
        else p = put_digits(p, nanoseconds, 9);
    }
    for (char c : {'+', '0', '0', ':', '0', '0'}) *p++ = c;
    return static_cast<std::size_t>(p - out);
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point at) {
    auto since = at.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    char buffer[48];
    return std::string(buffer, format_rfc3339_utc_to(buffer, seconds.count(), static_cast<std::uint32_t>(nanos)));
}

std::string format_record_time(std::chrono::system_clock::time_point at) {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    return format_rfc3339_utc(std::chrono::floor<Ticks>(at));
}

std::string utc_now_text() { return format_record_time(platform::now()); }

}  // namespace pyrrox::timestamp
