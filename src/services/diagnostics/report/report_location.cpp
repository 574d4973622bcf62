/*
 * Builds report stamps from a wall-clock instant and a process id, and hands each one out at most
 * once per process. A candidate is formatted without a lock, then claimed in a mutex-guarded set
 * that lives as long as the process; a refused claim leads to a sleep and another try. The folder
 * functions only forward to `manual_diagnostics`.
 */
#include "services/diagnostics/report/report_location.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "foundation/timestamp.h"
#include "platform/process.h"
#include "services/recording/manual_diagnostics/report_files.h"

namespace pyrrox::diagnostic_report {
namespace {

// Every stamp this process gave: a report a second after an earlier one, or
// after the clock was set back, must not take an earlier report's name.
struct GivenStamps {
    std::mutex mutex;
    std::set<std::string> given;
};

GivenStamps& given_stamps() {
    static GivenStamps stamps;
    return stamps;
}

// Greater than zero and at most one second: 12.25 s gives 750 ms, and an instant exactly on a
// second gives a full second. The floor keeps this true before 1970 too.
std::chrono::nanoseconds until_next_second(std::chrono::system_clock::time_point at) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    const auto into_second = since_epoch - std::chrono::floor<std::chrono::seconds>(since_epoch);
    return std::chrono::seconds{1} - into_second;
}

}  // namespace

std::string format_report_stamp(std::chrono::system_clock::time_point at, std::uint32_t process_id) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
    // Integer division truncates toward zero, so negative seconds are shifted first to round down:
    // -1 gives day -1 and `in_day` 86399, which prints as 23:59:59.
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t in_day = seconds - days * 86400;
    const auto date = timestamp::civil_from_days(days);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld%02u%02u%02lld%02lld%02lld-%u", static_cast<long long>(date.year),
                  date.month, date.day, static_cast<long long>(in_day / 3600),
                  static_cast<long long>(in_day / 60 % 60), static_cast<long long>(in_day % 60), process_id);
    return buffer;
}

std::string diagnostic_report_stamp(const Clock& clock, Sleeper& sleeper) {
    const std::uint32_t process_id = platform::current_process_id();
    auto& stamps = given_stamps();
    for (;;) {
        const auto now = clock.wall_now();
        std::string stamp = format_report_stamp(now, process_id);
        {
            std::lock_guard lock(stamps.mutex);
            // The insert tests and claims in one step, so of two threads holding the same stamp
            // only one returns. The lock ends with this block and is not held during the sleep.
            if (stamps.given.insert(stamp).second) return stamp;
        }
        // Taken already: the next second's stamp is the first that can be free.
        sleeper.sleep_for(until_next_second(now));
    }
}

Result<platform::Path> diagnostic_report_directory() { return manual_diagnostics::report_folder(); }

std::optional<platform::Path> named_report_directory() { return manual_diagnostics::named_report_folder(); }

}  // namespace pyrrox::diagnostic_report
