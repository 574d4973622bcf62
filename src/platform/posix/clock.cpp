#include "platform/clock.h"

#include <algorithm>
#include <ctime>

namespace pyrrox::platform {

std::chrono::system_clock::time_point now() { return std::chrono::system_clock::now(); }

CivilTime to_local_time(std::chrono::system_clock::time_point at) {
    auto since_epoch = at.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local {};
    ::localtime_r(&t, &local);
    CivilTime out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.nanosecond = static_cast<int>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
    return out;
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_since_epoch(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::vector<std::int64_t> local_time_to_unix_seconds(const CivilTime& local) {
    ::tzset();
    std::int64_t as_utc = days_since_epoch(local.year, static_cast<unsigned>(local.month),
                                           static_cast<unsigned>(local.day)) * 86400 +
                          local.hour * 3600 + local.minute * 60 + local.second;
    // A zone changes its offset far less often than once a day, so the offsets
    // a day either side and at the guess itself are every offset that can
    // apply; each candidate counts only when the zone shows `local` at it.
    std::vector<std::int64_t> found;
    for (std::int64_t probe : {as_utc - 86400, as_utc, as_utc + 86400}) {
        std::time_t at = static_cast<std::time_t>(probe);
        std::tm shown {};
        if (::localtime_r(&at, &shown) == nullptr) continue;
        std::int64_t candidate = as_utc - shown.tm_gmtoff;
        std::time_t back = static_cast<std::time_t>(candidate);
        std::tm check {};
        if (::localtime_r(&back, &check) == nullptr) continue;
        if (check.tm_year + 1900 == local.year && check.tm_mon + 1 == local.month && check.tm_mday == local.day &&
            check.tm_hour == local.hour && check.tm_min == local.minute && check.tm_sec == local.second)
            found.push_back(candidate);
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace pyrrox::platform
