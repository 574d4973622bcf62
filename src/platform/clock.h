// Wall-clock time and its local-time breakdown.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace pyrrox::platform {

struct CivilTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int nanosecond = 0;
};

std::chrono::system_clock::time_point now();
CivilTime to_local_time(std::chrono::system_clock::time_point at);

// The Unix seconds at which the process's time zone (TZ, else the machine's;
// tzdata through the C library) shows the civil date-time `local` (its
// nanoseconds are ignored): none when a change of offset skips it, two
// (earlier first) when one repeats it, else one.
std::vector<std::int64_t> local_time_to_unix_seconds(const CivilTime& local);

}  // namespace pyrrox::platform
