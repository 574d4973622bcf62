// The read-only inventory of the client's own TUN adapters: every one observed
// against one complete read of the machine and proven against a second
// complete read, so a change by the kernel or anyone else in between ends in a
// named failure instead of a mixed result. Nothing is cached between inventories.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_dns_observation.h"
#include "services/network/windows_tun_recovery/tun_observation.h"

namespace pyrrox::windows_tun_recovery {

// One complete read: all adapters, the unicast table of both families and the
// forward rows of IPv4 then IPv6 (both tables empty when no own adapter exists).
struct TunInventorySnapshot {
    bool taken = false;
    std::vector<NativeAdapterRow> adapters;
    std::vector<net::MibUnicastIpAddressRow> unicast_rows;
    std::vector<net::MibIpforwardRow2> forward_rows;
};

using TunInventory = std::vector<NativeTunDnsObservation>;

// A forward row attached to an adapter, reduced to what tells routes apart.
struct TunAttachedRoute {
    net::NetLuid interface_luid = 0;
    std::uint32_t interface_index = 0;
    std::uint32_t protocol = 0;
    ip::Address destination;
    std::uint8_t prefix_length = 0;
    ip::Address next_hop;
    std::uint32_t metric = 0;

    auto operator<=>(const TunAttachedRoute&) const = default;
};

// The rows attached to the adapter, sorted.
Result<std::vector<TunAttachedRoute>> collect_snapshot_routes(const NativeAdapterRow& row,
                                                              const std::vector<net::MibIpforwardRow2>& forward_rows);
Result<TunAttachedRoutes> count_snapshot_attached_routes(const NativeAdapterRow& row,
                                                         const TunInventorySnapshot& snapshot);
// The adapter's counterpart in the snapshot, with the snapshot's unicast rows,
// and its interface row read live, must carry the same configuration and GUID.
Result<void> reverify_tun_adapter_in_snapshot(const NativeAdapterRow& row, const net::Guid& interface_guid,
                                              const TunInventorySnapshot& snapshot);

// The failures of a complete inventory whose machine changed between its two
// snapshots. These, and an own adapter that changed or went away while it was
// read, carry `kTunChangedDuringRead`: the network was in motion, not unknown.
inline constexpr std::string_view kRoutesChangedDuringVerification =
    "TUN attached routes changed during complete readonly verification";
inline constexpr std::string_view kInventoryChangedDuringVerification =
    "TUN readonly inventory changed during complete verification";
inline constexpr std::string_view kIdentityChangedDuringVerification =
    "TUN readonly inventory identity or configuration changed during complete verification";
bool inventory_changed_during_verification(const Error& failure);

// Takes one complete snapshot into `snapshot` (after proving the routes of the
// own adapters of an earlier one unchanged) and gives its own TUN adapter rows.
Result<std::vector<NativeAdapterRow>> enumerate_tun_readonly_inventory(TunInventorySnapshot& snapshot);
// Observes every own adapter against a first snapshot and proves the result
// against a second, which `snapshot` holds on return.
Result<TunInventory> classify_tun_identity(TunInventorySnapshot& snapshot);
// The inventory with a snapshot of its own, recorded as a diagnostic event.
Result<TunInventory> read_tun_inventory_readonly(const Clock& clock = system_clock());

}  // namespace pyrrox::windows_tun_recovery
