#include "platform/clock.h"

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

}  // namespace pyrrox::platform
