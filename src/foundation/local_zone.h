// The local time zone as readers of zone-less date-times see it: a civil
// date-time names no instant when a change of offset skips it, two (earlier
// first) when one repeats it, else one. Code that reads local times takes a
// `const LocalZone&` (the process's zone by default) so that a test can give
// it a zone with the changes it needs.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/timestamp.h"

namespace pyrrox {

struct LocalDateTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;  // below 1'000'000'000
};

class LocalZone {
public:
    virtual ~LocalZone() = default;
    // The instants, in UTC, at which the zone shows `local`; earlier first.
    virtual std::vector<timestamp::Instant> instants_of(const LocalDateTime& local) const = 0;
};

// The process's zone: TZ, else the machine's, through the C library's tzdata.
const LocalZone& process_local_zone();

}  // namespace pyrrox
