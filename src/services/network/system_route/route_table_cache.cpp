/*
 * Keeps one table per address family for each thread, so no lock is needed and one thread's
 * invalidation leaves the others' rows alone.
 */
#include "services/network/system_route/route_table_cache.h"

#include <map>

#include "foundation/perf/counters.h"
#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::system_route {
namespace {

using Rows = std::vector<platform::net::MibIpforwardRow2>;

std::map<std::uint16_t, Rows>& thread_cache() {
    thread_local std::map<std::uint16_t, Rows> cache;
    return cache;
}

}  // namespace

Result<Rows> read_ip_forward_table_cached(std::uint16_t family) {
    auto& cache = thread_cache();
    // A hit returns before the timer starts, so the counter measures system reads only.
    if (auto hit = cache.find(family); hit != cache.end()) return hit->second;
    auto timer = perf::start_perf_timer(perf::CounterSlot::RouteTableQuery);
    auto rows = windows_tun_recovery::read_ip_forward_table(family);
    if (!rows) {
        perf::record_perf_counter_failure(timer);
        return rows.failure();
    }
    perf::record_perf_counter_success(timer);
    // An empty table is cached too, and counts as a hit next time.
    cache[family] = *rows;
    return rows;
}

void invalidate_route_table_cache_family(std::uint16_t family) { thread_cache().erase(family); }

void begin_route_table_cache() { thread_cache().clear(); }

void end_route_table_cache() { thread_cache().clear(); }

}  // namespace pyrrox::system_route
