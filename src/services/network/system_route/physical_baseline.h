// Whether the machine's physical routing is intact and, when a physical
// default route has gone, putting it back: one run under the recovery
// coordinator lock that loads the journal, removes a crashed kernel's orphaned
// TUN routes (only with a valid journal), recreates a missing physical default
// route through the preferred gateway, and reports what remains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json/record.h"
#include "services/network/system_route/orphaned_tun_routes.h"
#include "services/network/system_route/running_kernel_tun.h"
#include "services/network/windows_tun_recovery/tun_residue.h"
#include "vocabulary/result.h"

namespace pyrrox::system_route {

struct PhysicalRouteBaseline : json::RecordForms<PhysicalRouteBaseline> {
    bool checked = false;
    bool route_state_present = false;
    bool route_journal_valid = false;
    std::optional<std::string> route_journal_phase;
    bool defensive_scan_attempted = false;
    std::uint64_t orphaned_tun_routes_removed = 0;
    bool ipv4_default_present = false;
    bool ipv6_default_present = false;
    bool ipv6_expected = false;
    std::optional<std::uint32_t> ipv4_interface_index;
    std::optional<std::string> ipv4_gateway;
    std::optional<std::uint32_t> ipv6_interface_index;
    std::optional<std::string> ipv6_gateway;
    bool tun_default_present = false;
    bool restored_ipv4 = false;
    bool restored_ipv6 = false;
    bool offline_retirement_safe = false;
    std::vector<std::string> errors;

    bool operator==(const PhysicalRouteBaseline&) const = default;
    static const json::RecordSchema<PhysicalRouteBaseline>& schema();

    // The routes are settled: a clean run with a valid journal found the
    // physical default route of every expected family through a known gateway,
    // and no TUN default route.
    bool is_ready() const;
};

// Takes the coordinator lock itself and keeps the whole run on this thread.
// `running_kernel` tells the defensive scan which TUN a live kernel owns.
Result<PhysicalRouteBaseline> discover_physical_baseline(
    const RunningKernelTunQuery& running_kernel = running_kernel_tun);

// Whether recovery may finish: a settled network (ready routes, physical DNS
// servers, none left on an own TUN), or, when the caller allows it, a machine
// safely offline with every own TUN adapter inert.
bool physical_network_allows_recovery(bool offline_allowed, const PhysicalRouteBaseline& routes,
                                      const windows_tun_recovery::NativePhysicalDnsBaseline& dns);

}  // namespace pyrrox::system_route
