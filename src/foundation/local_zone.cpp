#include "foundation/local_zone.h"

#include <limits>

#include "platform/clock.h"

namespace pyrrox {

namespace {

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
        std::vector<timestamp::Instant> instants;
        for (std::int64_t seconds : platform::local_time_to_unix_seconds(civil))
            instants.push_back(timestamp::Instant{seconds, local.nanosecond});
        return instants;
    }
};

}  // namespace

const LocalZone& process_local_zone() {
    static const ProcessLocalZone zone;
    return zone;
}

}  // namespace pyrrox
