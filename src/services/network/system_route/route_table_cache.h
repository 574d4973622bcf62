// Route table reads through a cache of the calling thread: repeated reads of a
// family return the rows read first until the caller invalidates the family or
// clears the cache, so a caller sees one coherent table in a window it opens
// and closes itself. A window must stay on one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ip_helper.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

// The family's rows (2 or 23), a copy of the cached ones when there are some;
// a system read is timed as "route.table.query" and a failure is not cached.
Result<std::vector<platform::net::MibIpforwardRow2>> read_ip_forward_table_cached(std::uint16_t family);
void invalidate_route_table_cache_family(std::uint16_t family);
void begin_route_table_cache();
void end_route_table_cache();

// A window of coherent reads on the calling thread: the cache is cleared when
// it opens and when it closes, on every path, so nothing cached before it is
// judged inside it and nothing read inside it outlives it.
class RouteTableCacheWindow {
public:
    RouteTableCacheWindow() { begin_route_table_cache(); }
    ~RouteTableCacheWindow() { end_route_table_cache(); }
    RouteTableCacheWindow(const RouteTableCacheWindow&) = delete;
    RouteTableCacheWindow& operator=(const RouteTableCacheWindow&) = delete;
};

}  // namespace pyrrox::system_route
