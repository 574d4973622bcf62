// Wall-clock time and its local-time breakdown.
#pragma once

#include <chrono>

namespace pyrrox::platform {

struct CivilTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int nanosecond = 0;
};

std::chrono::system_clock::time_point now();
CivilTime to_local_time(std::chrono::system_clock::time_point at);

}  // namespace pyrrox::platform
