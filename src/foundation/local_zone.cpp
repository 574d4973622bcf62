#include "foundation/local_zone.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace pyrrox {

namespace {

// The last civil second this thread converted, under the TZ it was converted
// with: a log's lines come many to a second, and each conversion asks the C
// library for the zone's offset six times.
struct LastConversion {
    platform::CivilTime civil;
    std::optional<std::string> tz;
    std::vector<std::int64_t> seconds;
    bool valid = false;
};

bool same_second(const platform::CivilTime& a, const platform::CivilTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second;
}

bool same_tz(const std::optional<std::string>& cached, const char* now) {
    return now == nullptr ? !cached.has_value() : cached.has_value() && *cached == now;
}

class ProcessLocalZone final : public LocalZone {
public:
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& local) const override {
        if (local.year < std::numeric_limits<int>::min() || local.year > std::numeric_limits<int>::max()) return {};
        platform::CivilTime civil;
        civil.year = static_cast<int>(local.year);
        civil.month = static_cast<int>(local.month);
        civil.day = static_cast<int>(local.day);
        civil.hour = static_cast<int>(local.hour);
        civil.minute = static_cast<int>(local.minute);
        civil.second = static_cast<int>(local.second);
        thread_local LastConversion last;
        const char* tz = std::getenv("TZ");
        if (!last.valid || !same_second(last.civil, civil) || !same_tz(last.tz, tz)) {
            last.seconds = platform::local_time_to_unix_seconds(civil);
            last.civil = civil;
            last.tz = tz ? std::optional<std::string>(tz) : std::nullopt;
            last.valid = true;
        }
        std::vector<timestamp::Instant> instants;
        instants.reserve(last.seconds.size());
        for (std::int64_t seconds : last.seconds) instants.push_back(timestamp::Instant{seconds, local.nanosecond});
        return instants;
    }
};

}  // namespace

const LocalZone& process_local_zone() {
    static const ProcessLocalZone zone;
    return zone;
}

}  // namespace pyrrox
