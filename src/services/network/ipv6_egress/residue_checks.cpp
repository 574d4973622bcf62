#include "services/network/ipv6_egress/residue_checks.h"

#include <optional>
#include <vector>

#include "foundation/record_file.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/system_route/route_journal.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/network/system_route/route_table_cache.h"

namespace pyrrox::ipv6_egress {
namespace {

namespace net = platform::net;

// Whether a live row of the family runs through one of the indexes, read in
// the calling thread's consistent read.
Result<bool> family_uses_tun(std::uint16_t family, const std::vector<std::uint32_t>& tun_indexes) {
    auto rows = system_route::read_ip_forward_table_cached(family);
    if (!rows) return rows.failure();
    return std::any_of(rows->begin(), rows->end(), [&](const net::MibIpforwardRow2& row) {
        return std::binary_search(tun_indexes.begin(), tun_indexes.end(), row.interface_index);
    });
}

}  // namespace

Result<bool> check_route_journal_residue() {
    auto paths = system_route::route_state_path();
    if (!paths) return fail("config directory not available");

    bool journal_present = false;
    for (const platform::Path* path : {&paths->current, &paths->legacy}) {
        // The journal sits where any program of the user can write: capped.
        auto bytes = record_file::read_file_capped(*path, system_route::kRouteJournalMaxBytes);
        if (!bytes) return fail("cache_clear_route_journal_unreadable");
        if (!*bytes) continue;
        auto journal = system_route::read_route_state(**bytes);
        if (!journal) return fail("cache_clear_route_journal_invalid");
        if (auto valid = system_route::validate_route_journal(*journal); !valid) return valid.failure();
        journal_present = true;
    }

    auto tun_indexes = system_route::list_own_tun_interface_indexes();
    if (!tun_indexes) return tun_indexes.failure();
    if (tun_indexes->empty()) return journal_present;

    system_route::RouteTableCacheWindow window;
    auto ipv4 = family_uses_tun(net::kAfInet, *tun_indexes);
    if (!ipv4) return ipv4.failure();
    if (*ipv4) return true;
    auto ipv6 = family_uses_tun(net::kAfInet6, *tun_indexes);
    if (!ipv6) return ipv6.failure();
    return *ipv6 || journal_present;
}

}  // namespace pyrrox::ipv6_egress
