// The live, read-only observation of one own TUN adapter: what it carries,
// whether it is the current kernel's adapter, and whether a recovery may leave
// it alone. Every finding is proven against a fresh second read.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"

namespace pyrrox::windows_tun_recovery {

// An adapter whose alias or description starts with an own prefix.
bool is_own_tun_adapter(const NativeAdapterRow& row);
// A row of a table belongs to the adapter by its interface index or its non-zero IPv6 index.
bool attached_to(const NativeAdapterRow& row, std::uint32_t interface_index);
bool known_family(std::uint16_t family);
// The interface row by the row's index, found unchanged against the row.
Result<net::MibIfRow2> read_unchanged_interface_row(const NativeAdapterRow& row);

// The row with the table's unicast addresses of its indexes or LUID merged in.
Result<NativeAdapterRow> collect_tun_unicast_rows(const NativeAdapterRow& row,
                                                  const std::vector<net::MibUnicastIpAddressRow>& table);
// The one row with the same LUID and the row's interface index as either index.
Result<NativeAdapterRow> find_unique_adapter(const NativeAdapterRow& row, const std::vector<NativeAdapterRow>& adapters);
// Identity, status, and DNS servers, gateways and unicast addresses as sets.
bool same_adapter_configuration(const NativeAdapterRow& a, const NativeAdapterRow& b);

// A route the stack keeps on every interface: local, on-link, multicast,
// link-local or broadcast.
bool is_harmless_tun_route(const net::MibIpforwardRow2& route);

struct TunAttachedRoutes {
    std::uint64_t attached = 0;
    std::uint64_t hazardous = 0;
};
// Both forward tables read live, then the interface row read and found unchanged.
Result<TunAttachedRoutes> count_tun_attached_routes(const NativeAdapterRow& row);
// "TUN configuration or identity changed during readonly recovery observation
// interface_index={index}": the adapter read again is not the one first read.
Error reobserved_configuration_changed(const NativeAdapterRow& row);
// The adapter read again (list, unicast table with `include_all`, interface row)
// must carry the same configuration and the same interface GUID.
Result<void> reverify_tun_adapter_live(const NativeAdapterRow& row, const net::Guid& interface_guid, bool include_all);

// Neither unspecified nor link-local.
bool is_meaningful_unicast(const ip::Address& address);
// No meaningful unicast address and no effective DNS server (placeholders and
// non-routable servers do not count).
bool has_no_effective_tun_configuration(const NativeAdapterRow& row);
// No meaningful unicast address, effective DNS server, effective gateway or hazardous route.
bool is_recovery_inert(const NativeAdapterRow& row, std::uint64_t hazardous_routes);
// Down, with no effective DNS server, effective gateway or hazardous route.
bool is_inactive_preserved(const NativeAdapterRow& row, std::uint64_t hazardous_routes);

// The complete record of one adapter from live reads; problems land in its error fields.
NativeTunDnsObservation classify_tun_adapter_identity(const NativeAdapterRow& row, bool include_all);

// One round of route findings: the attached routes counted, then the adapter
// proven unchanged with that interface GUID. Live reads or a snapshot's.
using TunRouteRound = std::function<Result<TunAttachedRoutes>(const net::Guid& interface_guid)>;
// The record of one adapter, its route findings taken by `round`.
NativeTunDnsObservation classify_tun_adapter_with(const NativeAdapterRow& row, const TunRouteRound& round);

}  // namespace pyrrox::windows_tun_recovery
