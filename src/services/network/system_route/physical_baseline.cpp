/*
 * Compares the default routes in the system's route tables with the physical gateways found, puts
 * back a missing physical default route and judges whether recovery may go on. A run gathers the
 * journal, the TUN indexes, the gateways and the physical indexes first, then removes orphaned
 * routes, reads the tables, restores, and reads the tables again. The presence flags come from the
 * second reading alone. Adapter, gateway, scan and restore failures become texts in the baseline's
 * error list, while a failed lock, journal load or required table reading ends the run with a
 * failure. The final gate joins this baseline with a DNS baseline supplied by the caller.
 */
#include "services/network/system_route/physical_baseline.h"

#include <algorithm>
#include <set>

#include "platform/ip_helper.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/default_route_recovery.h"
#include "services/network/system_route/own_tun.h"
#include "services/network/system_route/recovery_journal.h"
#include "services/network/system_route/route_table_cache.h"

namespace pyrrox::system_route {
namespace {

namespace net = platform::net;

struct Tables {
    std::vector<net::MibIpforwardRow2> ipv4;
    std::vector<net::MibIpforwardRow2> ipv6;
};

// IPv4 must read; IPv6 only when an IPv6 gateway exists, else it counts as empty.
Result<Tables> read_tables(bool ipv6_expected) {
    Tables tables;
    auto ipv4 = read_ip_forward_table_cached(net::kAfInet);
    if (!ipv4) return ipv4.failure();
    tables.ipv4 = std::move(ipv4).value();
    // The IPv6 table is asked for even without an IPv6 gateway, so its rows still reach the
    // classification when it reads; ipv6_expected decides only whether a failure counts.
    auto ipv6 = read_ip_forward_table_cached(net::kAfInet6);
    if (ipv6) tables.ipv6 = std::move(ipv6).value();
    else if (ipv6_expected) return ipv6.failure();
    return tables;
}

// Puts back one family's default route on the gateway's own interface. `restored` is set to true
// only at the end and never to false, so the caller's initial false stands after an early return,
// and the reason is then in `errors`.
void restore_family(const GatewayCandidate& gateway, std::uint16_t family, bool& restored,
                    std::vector<std::string>& errors) {
    const std::string word = family == net::kAfInet ? "ipv4" : "ipv6";
    if (!read_ip_interface_entry(family, gateway.interface_index)) {
        errors.push_back("current physical " + word + " interface unavailable interface_index=" +
                         std::to_string(gateway.interface_index));
        return;
    }
    auto entry = read_ip_interface_entry(family, gateway.interface_index);
    const std::uint32_t metric = entry ? entry->metric : 0;
    const ip::Address any = family == net::kAfInet ? ip::Address{} : ip::Address{ip::Family::V6, {}};
    auto recovered = recover_physical_default_route(gateway.interface_index, any, gateway.address, metric);
    if (!recovered) {
        errors.push_back("restore " + word + " default route: " + recovered.error());
        return;
    }
    restored = true;
}

}  // namespace

// The fields that may be empty, and offlineRetirementSafe, are marked Default; the other fields
// are Required.
const json::RecordSchema<PhysicalRouteBaseline>& PhysicalRouteBaseline::schema() {
    using S = PhysicalRouteBaseline;
    using json::field;
    namespace kind = json::kind;
    constexpr auto R = json::Absence::Required;
    constexpr auto D = json::Absence::Default;
    // Built on the first call and never freed, so the returned reference stays valid even while
    // other statics are being destroyed at exit.
    static const auto& s = *new json::RecordSchema<S>("PhysicalRouteBaseline", {
        field<&S::checked, kind::Bool>("checked", R),
        field<&S::route_state_present, kind::Bool>("routeStatePresent", R),
        field<&S::route_journal_valid, kind::Bool>("routeJournalValid", R),
        field<&S::route_journal_phase, kind::OptText>("routeJournalPhase", D),
        field<&S::defensive_scan_attempted, kind::Bool>("defensiveScanAttempted", R),
        field<&S::orphaned_tun_routes_removed, kind::U64>("orphanedTunRoutesRemoved", R),
        field<&S::ipv4_default_present, kind::Bool>("ipv4DefaultPresent", R),
        field<&S::ipv6_default_present, kind::Bool>("ipv6DefaultPresent", R),
        field<&S::ipv6_expected, kind::Bool>("ipv6Expected", R),
        field<&S::ipv4_interface_index, kind::Optional<kind::U32>>("ipv4InterfaceIndex", D),
        field<&S::ipv4_gateway, kind::OptText>("ipv4Gateway", D),
        field<&S::ipv6_interface_index, kind::Optional<kind::U32>>("ipv6InterfaceIndex", D),
        field<&S::ipv6_gateway, kind::OptText>("ipv6Gateway", D),
        field<&S::tun_default_present, kind::Bool>("tunDefaultPresent", R),
        field<&S::restored_ipv4, kind::Bool>("restoredIpv4", R),
        field<&S::restored_ipv6, kind::Bool>("restoredIpv6", R),
        field<&S::offline_retirement_safe, kind::Bool>("offlineRetirementSafe", D),
        field<&S::errors, kind::TextList>("errors", R),
    });
    return s;
}

Result<PhysicalRouteBaseline> discover_physical_baseline(const RunningKernelTunQuery& running_kernel) {
    // The lock object lives until the function returns, so the journal load, the route changes and
    // both table readings happen under it. Without the lock the run stops before reading or
    // changing anything.
    auto lock = startup_recovery::acquire_startup_recovery_active_lock();
    if (!lock) return lock.failure();
    auto journal = load_route_journal_for_recovery();
    if (!journal) return journal.failure();

    PhysicalRouteBaseline baseline;
    baseline.checked = true;
    baseline.defensive_scan_attempted = true;
    // The list starts with the journal's own messages, so a single one of them already keeps
    // is_ready() false and counts in discovery_errors below.
    baseline.errors = journal->messages;
    baseline.route_state_present = journal->present;
    baseline.route_journal_valid = journal->valid;
    baseline.route_journal_phase = journal->phase;
    auto& errors = baseline.errors;

    // A failed scan leaves the set empty and the run goes on, but the error text rules out both
    // is_ready() and offline_retirement_safe.
    std::vector<std::uint32_t> tun_set;
    if (auto own = list_own_tun_interface_indexes(); own) tun_set = std::move(own).value();
    else errors.push_back("Pyrrox TUN adapter scan: " + own.error());

    std::vector<GatewayCandidate> gateways;
    if (auto found = list_physical_gateway_candidates(); found) gateways = std::move(found).value();
    else errors.push_back("physical gateway discovery: " + found.error());
    const auto preferred_v4 = pick_lowest_metric_interface(gateways, net::kAfInet);
    const auto preferred_v6 = pick_lowest_metric_interface(gateways, net::kAfInet6);
    // IPv6 is expected exactly when a preferred IPv6 gateway was found, so an IPv4-only machine is
    // not faulted for lacking an IPv6 default route. IPv4 has no such exemption.
    baseline.ipv6_expected = preferred_v6.has_value();
    if (preferred_v4) {
        baseline.ipv4_interface_index = preferred_v4->interface_index;
        baseline.ipv4_gateway = ip::format_address(preferred_v4->address);
    }
    if (preferred_v6) {
        baseline.ipv6_interface_index = preferred_v6->interface_index;
        baseline.ipv6_gateway = ip::format_address(preferred_v6->address);
    }

    std::vector<std::uint32_t> physical;
    if (auto indexes = list_physical_interface_indexes(); indexes) physical = std::move(indexes).value();
    else errors.push_back("physical adapter identity discovery: " + indexes.error());
    // Both classifications below use these same two sets, so the tables before and after the
    // restore are judged by the same adapters.
    const std::set<std::uint32_t> tun(tun_set.begin(), tun_set.end());
    const std::set<std::uint32_t> physical_set(physical.begin(), physical.end());

    RouteTableCacheWindow window;
    if (baseline.route_journal_valid) {
        // A valid journal result may carry no journal. The static empty list then gives the
        // reference something that outlives the expression, without copying the records in the
        // other case.
        static const std::vector<RouteOwnershipRecord> kNoRecords;
        const auto& records = journal->journal ? journal->journal->records : kNoRecords;
        auto scan = remove_orphaned_tun_routes(tun_set, records, running_kernel);
        if (scan) {
            // Messages of a scan that succeeded go into the error list too, so they also block
            // readiness.
            errors.insert(errors.end(), scan->messages.begin(), scan->messages.end());
            baseline.orphaned_tun_routes_removed = scan->removed;
        } else {
            errors.push_back("Pyrrox TUN defensive scan: " + scan.error());
        }
    } else {
        errors.push_back("Pyrrox TUN defensive scan: route journal cannot be validated; defensive route deletion skipped");
    }
    // Counted before the restores, because later errors must not rule out offline retirement. With
    // no gateway and no default route, "no physical ipv4 default route..." and "no physical IPv4
    // default route after recovery" are still added: errors.size() ends at 2, yet discovery_errors
    // is 0.
    const std::size_t discovery_errors = errors.size();

    auto before = read_tables(baseline.ipv6_expected);
    if (!before) return before.failure();
    const auto found = classify_default_routes(before->ipv4, before->ipv6, tun, physical_set);
    if (!found.physical_ipv4_default) {
        // Without a preferred gateway there is nothing to build the route from, so the gap is only
        // reported.
        if (!preferred_v4) errors.push_back("no physical ipv4 default route or current recoverable gateway baseline");
        else restore_family(*preferred_v4, net::kAfInet, baseline.restored_ipv4, errors);
    }
    if (baseline.ipv6_expected && !found.physical_ipv6_default) {
        // The dereference rests on ipv6_expected, which was set from preferred_v6.has_value().
        restore_family(*preferred_v6, net::kAfInet6, baseline.restored_ipv6, errors);
    }

    // Without this the second reading could give the rows cached before the restore, and a route
    // just put back would look missing.
    invalidate_route_table_cache_family(net::kAfInet);
    invalidate_route_table_cache_family(net::kAfInet6);
    auto after = read_tables(baseline.ipv6_expected);
    if (!after) return after.failure();
    const auto settled = classify_default_routes(after->ipv4, after->ipv6, tun, physical_set);
    if (settled.tun_default) errors.push_back("Pyrrox TUN default route remains after recovery");
    // A restore that reported success is still checked against the table, so restored_ipv4 can be
    // true while this error is present.
    if (!settled.physical_ipv4_default) errors.push_back("no physical IPv4 default route after recovery");
    if (baseline.ipv6_expected && !settled.physical_ipv6_default) {
        errors.push_back("no physical IPv6 default route after recovery");
    }
    baseline.tun_default_present = settled.tun_default;
    baseline.ipv4_default_present = settled.physical_ipv4_default;
    baseline.ipv6_default_present = settled.physical_ipv6_default;
    // The gateway list must be empty, so a machine that has a gateway but could not get its route
    // back does not pass for an offline one.
    baseline.offline_retirement_safe = discovery_errors == 0 && baseline.route_journal_valid &&
                                       !baseline.ipv6_expected && !baseline.tun_default_present && gateways.empty() &&
                                       !baseline.ipv4_default_present;
    return baseline;
}

bool PhysicalRouteBaseline::is_ready() const {
    // A default route alone is not enough. If one is in the table but no gateway was discovered,
    // no restore is tried, the index and gateway stay unset, and the answer is false.
    bool ipv4 = ipv4_default_present && ipv4_interface_index && ipv4_gateway;
    bool ipv6 = !ipv6_expected || (ipv6_default_present && ipv6_interface_index && ipv6_gateway);
    return checked && route_journal_valid && !tun_default_present && ipv4 && ipv6 && errors.empty();
}

// The online way needs at least one physical adapter and the offline way exactly none, so one DNS
// baseline can satisfy at most one of them. An empty list of TUN observations passes the inert
// check.
bool physical_network_allows_recovery(bool offline_allowed, const PhysicalRouteBaseline& routes,
                                      const windows_tun_recovery::NativePhysicalDnsBaseline& dns) {
    bool dns_settled = dns.checked && dns.physical_adapter_count > 0 && dns.physical_dns_server_count > 0 &&
                       dns.pyrrox_tun_dns_server_count == 0 && dns.errors.empty();
    if (routes.is_ready() && dns_settled) return true;
    // Offline: the DNS baseline always carries an error without a physical adapter, so its errors are not asked.
    return offline_allowed && routes.checked && routes.route_journal_valid && routes.offline_retirement_safe &&
           !routes.tun_default_present && dns.checked && dns.physical_adapter_count == 0 &&
           dns.pyrrox_tun_dns_server_count == 0 &&
           std::all_of(dns.tun_dns_observations.begin(), dns.tun_dns_observations.end(),
                       [](const auto& observation) { return observation.is_inert(); });
}

}  // namespace pyrrox::system_route
