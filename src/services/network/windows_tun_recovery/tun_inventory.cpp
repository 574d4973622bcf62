#include "services/network/windows_tun_recovery/tun_inventory.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "services/recording/manual_diagnostics/manual_diagnostics.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::windows_tun_recovery {

namespace {


// An adapter without IPv4 is known by its IPv6 index; without either, or
// without a LUID, it cannot be told apart from others.
Result<NativeAdapterRow> with_native_identity(NativeAdapterRow row, const char* failure = kIncompleteNativeIdentity) {
    if (row.interface_index == 0) row.interface_index = row.ipv6_interface_index;
    if (row.interface_index == 0 || row.luid == 0) return fail(failure);
    return row;
}

bool shares_an_index(const NativeAdapterRow& other, const NativeAdapterRow& row) {
    auto holds = [&](std::uint32_t index) {
        return index != 0 && (index == row.interface_index || index == row.ipv6_interface_index);
    };
    return holds(other.interface_index) || holds(other.ipv6_interface_index);
}

// One own adapter of a fresh snapshot, proven uniquely associated in it.
Result<NativeAdapterRow> keep_own_adapter(const NativeAdapterRow& listed, const TunInventorySnapshot& snapshot) {
    auto row = with_native_identity(listed);
    if (!row) return row;
    auto merged = collect_tun_unicast_rows(*row, snapshot.unicast_rows);
    if (!merged) return merged;
    if (auto interface_row = read_unchanged_interface_row(*merged); !interface_row) return interface_row.failure();
    auto adapters = snapshot.adapters;
    auto counterpart = find_unique_adapter(*merged, adapters);
    if (!counterpart) return counterpart;
    auto associated = with_native_identity(*counterpart, "TUN readonly inventory has an incomplete native identity");
    if (!associated) return associated;
    auto same_luid = std::count_if(adapters.begin(), adapters.end(),
                                   [&](const NativeAdapterRow& a) { return a.luid == associated->luid; });
    bool index_elsewhere = std::any_of(adapters.begin(), adapters.end(), [&](const NativeAdapterRow& a) {
        return a.luid != associated->luid && shares_an_index(a, *associated);
    });
    if (same_luid != 1 || index_elsewhere) return fail("TUN readonly inventory native association is ambiguous");
    return merged;
}

}  // namespace

Result<std::vector<TunAttachedRoute>> collect_snapshot_routes(const NativeAdapterRow& row,
                                                              const std::vector<net::MibIpforwardRow2>& forward_rows) {
    std::vector<TunAttachedRoute> routes;
    for (const auto& route : forward_rows) {
        if (!attached_to(row, route.interface_index)) continue;
        auto destination = address_of(route.destination_prefix.prefix);
        if (!destination) return fail("unknown TUN route destination family");
        auto next_hop = address_of(route.next_hop);
        if (!next_hop) return fail("unknown TUN route next-hop family");
        routes.push_back({route.interface_luid, route.interface_index, route.protocol, *destination,
                          route.destination_prefix.prefix_length, *next_hop, route.metric});
    }
    std::sort(routes.begin(), routes.end());
    return routes;
}

Result<TunAttachedRoutes> count_snapshot_attached_routes(const NativeAdapterRow& row,
                                                         const TunInventorySnapshot& snapshot) {
    auto routes = collect_snapshot_routes(row, snapshot.forward_rows);
    if (!routes) return routes.failure();
    TunAttachedRoutes counts{routes->size(), 0};
    for (const auto& route : snapshot.forward_rows) {
        if (attached_to(row, route.interface_index) && !is_harmless_tun_route(route)) ++counts.hazardous;
    }
    return counts;
}

Result<void> reverify_tun_adapter_in_snapshot(const NativeAdapterRow& row, const net::Guid& interface_guid,
                                              const TunInventorySnapshot& snapshot) {
    auto adapters = snapshot.adapters;
    auto counterpart = find_unique_adapter(row, adapters);
    if (!counterpart) return counterpart.failure();
    auto identified = with_native_identity(*counterpart);
    if (!identified) return identified.failure();
    auto merged = collect_tun_unicast_rows(*identified, snapshot.unicast_rows);
    if (!merged) return merged.failure();
    auto interface_row = read_unchanged_interface_row(*merged);
    if (!interface_row) return interface_row.failure();
    if (!same_adapter_configuration(row, *merged) || !(interface_row->interface_guid == interface_guid)) {
        return reobserved_configuration_changed(row);
    }
    return success();
}

Result<std::vector<NativeAdapterRow>> enumerate_tun_readonly_inventory(TunInventorySnapshot& snapshot) {
    auto adapters = query_adapter_addresses(true);
    if (!adapters) return adapters.failure();
    TunInventorySnapshot fresh;
    fresh.taken = true;
    fresh.adapters = std::move(*adapters);
    if (std::any_of(fresh.adapters.begin(), fresh.adapters.end(), is_own_tun_adapter)) {
        auto unicast = read_unicast_address_table(net::kAfUnspec);
        if (!unicast) return unicast.failure();
        fresh.unicast_rows = std::move(*unicast);
        for (auto family : {net::kAfInet, net::kAfInet6}) {
            auto routes = read_ip_forward_table(family);
            if (!routes) return routes.failure();
            fresh.forward_rows.insert(fresh.forward_rows.end(), routes->begin(), routes->end());
        }
    }
    if (snapshot.taken) {
        for (const auto& earlier : snapshot.adapters) {
            if (!is_own_tun_adapter(earlier)) continue;
            auto before = collect_snapshot_routes(earlier, snapshot.forward_rows);
            if (!before) return before.failure();
            auto now = collect_snapshot_routes(earlier, fresh.forward_rows);
            if (!now) return now.failure();
            if (*before != *now) return tun_changed_during_read(std::string(kRoutesChangedDuringVerification));
        }
    }
    snapshot = std::move(fresh);

    std::vector<NativeAdapterRow> kept;
    for (const auto& listed : snapshot.adapters) {
        if (!is_own_tun_adapter(listed)) continue;
        auto row = keep_own_adapter(listed, snapshot);
        if (!row) return row.failure();
        kept.push_back(std::move(*row));
    }
    return kept;
}

Result<TunInventory> classify_tun_identity(TunInventorySnapshot& snapshot) {
    auto first = enumerate_tun_readonly_inventory(snapshot);
    if (!first) return first.failure();
    TunInventory records;
    for (const auto& row : *first) {
        records.push_back(classify_tun_adapter_with(row, [&](const net::Guid& guid) -> Result<TunAttachedRoutes> {
            auto counts = count_snapshot_attached_routes(row, snapshot);
            if (!counts) return counts;
            if (auto again = reverify_tun_adapter_in_snapshot(row, guid, snapshot); !again) return again.failure();
            return counts;
        }));
    }

    auto second = enumerate_tun_readonly_inventory(snapshot);
    if (!second) return second.failure();
    if (second->size() != first->size()) return tun_changed_during_read(std::string(kInventoryChangedDuringVerification));
    for (std::size_t i = 0; i < first->size(); ++i) {
        auto rows = *second;
        auto counterpart = find_unique_adapter((*first)[i], rows);
        if (!counterpart) return counterpart.failure();
        if (!same_adapter_configuration((*first)[i], *counterpart)) return tun_changed_during_read(std::string(kIdentityChangedDuringVerification));
        auto interface_row = read_unchanged_interface_row(*counterpart);
        if (!interface_row) return interface_row.failure();
        if (records[i].actual_guid_fingerprint != guid_fingerprint(interface_row->interface_guid)) return tun_changed_during_read(std::string(kIdentityChangedDuringVerification));
    }
    return records;
}

bool inventory_changed_during_verification(const Error& failure) { return failure.code == kTunChangedDuringRead; }

Result<TunInventory> read_tun_inventory_readonly(const Clock& clock) {
    auto started = clock.steady_now();
    TunInventorySnapshot snapshot;
    auto inventory = classify_tun_identity(snapshot);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
    json::Value details = {
        {"durationMs", static_cast<std::uint64_t>(std::max<long long>(elapsed, 0))},
        {"candidateCount", inventory ? json::Value(inventory->size()) : json::Value()},
        {"complete", static_cast<bool>(inventory)},
        {"strategy", "two-complete-snapshots-no-cross-transaction-cache"},
        {"error", inventory ? json::Value() : json::Value(inventory.error())},
    };
    manual_diagnostics::emit_manual_diagnostic_event("runtime.tun.readonlyInventory",
                                                     "Complete readonly TUN inventory finished", details, false);
    return inventory;
}

}  // namespace pyrrox::windows_tun_recovery
