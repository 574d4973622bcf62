/*
 * Judges one adapter row, read earlier, by reading the live system again and comparing.
 * classify_tun_adapter_identity hands a live route round to classify_tun_adapter_with, which fills
 * the record in steps: counts from the row itself, identity from a fresh interface row, then the
 * route findings. A round counts attached routes first and reads the adapter again afterwards, so
 * a change during the count becomes an error instead of a verdict. The row passed in stays the
 * fixed reference throughout, and no state is kept between calls.
 */
#include "services/network/windows_tun_recovery/tun_observation.h"

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::windows_tun_recovery {

namespace {

// The IPv6 prefix is 10 bits long, so fe80::1 and febf::1 both match while fec0::1 does not.
bool is_link_local(const ip::Address& a) {
    return a.family == ip::Family::V4 ? ip::in_prefix(a, "169.254.0.0", 16) : ip::in_prefix(a, "fe80::", 10);
}

bool is_effective_dns(const ip::Address& a) {
    auto c = classify_tun_dns_address(a);
    return c == kDnsCurrentConfig || c == kDnsOtherOrUnknown;
}

// Empty lists pass both tests, so a row without DNS servers and gateways depends on the route
// count alone. Unicast addresses are left to the callers, because the two verdicts built on this
// treat them differently.
bool nothing_effective(const NativeAdapterRow& row, std::uint64_t hazardous_routes) {
    return hazardous_routes == 0 && std::none_of(row.dns_servers.begin(), row.dns_servers.end(), is_effective_dns) &&
           std::all_of(row.gateways.begin(), row.gateways.end(), [](const auto& g) { return g.is_unspecified(); });
}


using UnicastKey = std::tuple<ip::Address, std::optional<std::uint8_t>, std::uint32_t>;
// The set drops order and repeats. Prefix length and DAD state are part of the key, so an address
// whose duplicate detection finishes between two reads compares as changed, and a missing prefix
// length differs from 0.
std::set<UnicastKey> unicast_set(const NativeAdapterRow& row) {
    std::set<UnicastKey> out;
    for (const auto& u : row.unicast_addresses) out.emplace(u.address, u.on_link_prefix_length, u.dad_state);
    return out;
}

template <class T>
std::set<T> as_set(const std::vector<T>& v) {
    return std::set<T>(v.begin(), v.end());
}

}  // namespace

bool attached_to(const NativeAdapterRow& row, std::uint32_t interface_index) {
    // Without the zero test, an adapter that has no IPv6 index would claim table rows whose index
    // is 0.
    return interface_index == row.interface_index || (row.ipv6_interface_index != 0 && interface_index == row.ipv6_interface_index);
}

bool known_family(std::uint16_t family) { return family == net::kAfInet || family == net::kAfInet6; }

bool is_own_tun_adapter(const NativeAdapterRow& row) {
    return has_own_tun_prefix(row.alias) || has_own_tun_prefix(row.description);
}

// The index is the only key set in the zeroed request. An index alone does not prove that it is
// still the same adapter, so the answer is checked against the caller's row before it is handed
// out.
Result<net::MibIfRow2> read_unchanged_interface_row(const NativeAdapterRow& row) {
    net::MibIfRow2 interface_row{};
    interface_row.interface_index = row.interface_index;
    if (auto status = net::get_if_entry2(&interface_row); status != net::kNoError) {
        return interface_read_failure(row.interface_index, status);
    }
    if (auto same = verify_interface_row_unchanged(row, interface_row); !same) return same.failure();
    return interface_row;
}

Result<NativeAdapterRow> collect_tun_unicast_rows(const NativeAdapterRow& row,
                                                  const std::vector<net::MibUnicastIpAddressRow>& table) {
    NativeAdapterRow merged = row;
    for (const auto& entry : table) {
        bool by_index = attached_to(row, entry.interface_index);
        bool by_luid = row.luid != 0 && entry.interface_luid == row.luid;
        if (!by_index && !by_luid) continue;
        // Index and LUID must agree. For a row with index 12 and LUID 5, an entry with index 12
        // and LUID 6 matches only by index and fails the whole read. A row with LUID 0 can never
        // match by LUID, so an index hit fails for it as well.
        if (!by_index || !by_luid) return tun_changed_during_read("TUN native unicast row identity changed during readonly observation");
        auto address = address_of(entry.address);
        if (!address) return fail("TUN native unicast address family is unknown");
        NativeUnicastAddress unicast{entry.dad_state, *address, entry.on_link_prefix_length};
        // The row may already hold this address from the adapter list, so an equal entry is not
        // added again.
        if (std::find(merged.unicast_addresses.begin(), merged.unicast_addresses.end(), unicast) ==
            merged.unicast_addresses.end()) {
            merged.unicast_addresses.push_back(unicast);
        }
    }
    return merged;
}

Result<NativeAdapterRow> find_unique_adapter(const NativeAdapterRow& row, const std::vector<NativeAdapterRow>& adapters) {
    const NativeAdapterRow* found = nullptr;
    for (const auto& candidate : adapters) {
        // The row's index may be either index of the candidate: with indexes 12 and 14 and the
        // same LUID, it is found for a row of index 12 or 14.
        bool same_index = candidate.interface_index == row.interface_index ||
                          (candidate.ipv6_interface_index != 0 && candidate.ipv6_interface_index == row.interface_index);
        if (candidate.luid != row.luid || !same_index) continue;
        // The scan goes on after a hit so that a second match is noticed. Picking the first one
        // could compare against the wrong adapter.
        if (found) return tun_changed_during_read("TUN interface association became ambiguous during readonly recovery observation");
        found = &candidate;
    }
    if (!found) return tun_changed_during_read("TUN interface disappeared during readonly recovery observation");
    return *found;
}

// Lists are compared as sets because two reads may return the same entries in another order:
// servers A, B equal B, A. Alias, LUID, indexes, type and status must match exactly.
bool same_adapter_configuration(const NativeAdapterRow& a, const NativeAdapterRow& b) {
    return a.alias == b.alias && a.luid == b.luid && a.interface_index == b.interface_index &&
           a.ipv6_interface_index == b.ipv6_interface_index && a.interface_type == b.interface_type &&
           a.oper_status == b.oper_status && as_set(a.dns_servers) == as_set(b.dns_servers) &&
           as_set(a.gateways) == as_set(b.gateways) && unicast_set(a) == unicast_set(b);
}

// Each false puts the route on the hazardous side of the count, so a route whose addresses cannot
// be interpreted weighs against leaving the adapter alone.
bool is_harmless_tun_route(const net::MibIpforwardRow2& route) {
    if (route.protocol != net::kProtoLocal) return false;
    auto next_hop = address_of(route.next_hop);
    auto destination = address_of(route.destination_prefix.prefix);
    if (!next_hop || !next_hop->is_unspecified() || !destination) return false;
    unsigned length = route.destination_prefix.prefix_length;
    if (destination->family == ip::Family::V4) {
        if (length > 32) return false;
        if (length >= 4 && ip::in_prefix(*destination, "224.0.0.0", 4)) return true;
        if (length >= 16 && ip::in_prefix(*destination, "169.254.0.0", 16)) return true;
        return length == 32 && *destination == *ip::parse_address("255.255.255.255");
    }
    if (length > 128) return false;
    return (length >= 10 && ip::in_prefix(*destination, "fe80::", 10)) || (length >= 8 && ip::in_prefix(*destination, "ff00::", 8));
}

Result<TunAttachedRoutes> count_tun_attached_routes(const NativeAdapterRow& row) {
    TunAttachedRoutes counts;
    for (auto family : {net::kAfInet, net::kAfInet6}) {
        auto table = read_ip_forward_table(family);
        if (!table) return table.failure();
        for (const auto& route : *table) {
            // Attachment is tested before the families, so an odd row of another interface cannot
            // fail this adapter's count.
            if (!attached_to(row, route.interface_index)) continue;
            if (!known_family(route.destination_prefix.prefix.family)) return fail("unknown TUN route destination family");
            if (!known_family(route.next_hop.family)) return fail("unknown TUN route next-hop family");
            ++counts.attached;
            if (!is_harmless_tun_route(route)) ++counts.hazardous;
        }
    }
    // This read comes after both tables on purpose: if the index passed to another adapter while
    // the routes were being counted, the counts are dropped here.
    if (auto interface_row = read_unchanged_interface_row(row); !interface_row) return interface_row.failure();
    return counts;
}

Error reobserved_configuration_changed(const NativeAdapterRow& row) {
    return tun_changed_during_read("TUN configuration or identity changed during readonly recovery observation interface_index=" +
                                   std::to_string(row.interface_index));
}

// The proof is a chain: the row finds its counterpart in a new list, the interface row is checked
// against that counterpart, and the counterpart is then compared with the row.
Result<void> reverify_tun_adapter_live(const NativeAdapterRow& row, const net::Guid& interface_guid, bool include_all) {
    auto adapters = query_adapter_addresses(include_all);
    if (!adapters) return adapters.failure();
    auto counterpart = find_unique_adapter(row, *adapters);
    if (!counterpart) return counterpart.failure();
    // The flag must match the way the row was built. If the table's addresses were merged into
    // only one side, the address sets could differ without any real change.
    if (include_all) {
        auto table = read_unicast_address_table(net::kAfUnspec);
        if (!table) return table.failure();
        auto merged = collect_tun_unicast_rows(*counterpart, *table);
        if (!merged) return merged.failure();
        counterpart = std::move(merged);
    }
    auto interface_row = read_unchanged_interface_row(*counterpart);
    if (!interface_row) return interface_row.failure();
    // The GUID is compared separately because an adapter row comparison does not cover it.
    if (!same_adapter_configuration(row, *counterpart) || !(interface_row->interface_guid == interface_guid)) {
        return reobserved_configuration_changed(row);
    }
    return success();
}

bool is_meaningful_unicast(const ip::Address& address) { return !address.is_unspecified() && !is_link_local(address); }

bool has_no_effective_tun_configuration(const NativeAdapterRow& row) {
    return std::none_of(row.unicast_addresses.begin(), row.unicast_addresses.end(),
                        [](const auto& u) { return is_meaningful_unicast(u.address); }) &&
           std::none_of(row.dns_servers.begin(), row.dns_servers.end(), is_effective_dns);
}

bool is_recovery_inert(const NativeAdapterRow& row, std::uint64_t hazardous_routes) {
    return has_no_effective_tun_configuration(row) && nothing_effective(row, hazardous_routes);
}

bool is_inactive_preserved(const NativeAdapterRow& row, std::uint64_t hazardous_routes) {
    return row.oper_status == net::kIfOperStatusDown && nothing_effective(row, hazardous_routes);
}

NativeTunDnsObservation classify_tun_adapter_identity(const NativeAdapterRow& row, bool include_all) {
    return classify_tun_adapter_with(row, [&](const net::Guid& interface_guid) -> Result<TunAttachedRoutes> {
        auto counts = count_tun_attached_routes(row);
        if (!counts) return counts;
        // The counts are returned only once the adapter has proved unchanged after them. The row
        // is captured by reference, which holds because the round is called before this function
        // returns.
        if (auto again = reverify_tun_adapter_live(row, interface_guid, include_all); !again) return again.failure();
        return counts;
    });
}

NativeTunDnsObservation classify_tun_adapter_with(const NativeAdapterRow& row, const TunRouteRound& observe_routes) {
    auto record = observe_tun_dns_assignments(row, false);
    // Derived from the alias alone and set before the live read, so the record carries the
    // expected value even when that read fails.
    record.expected_guid_fingerprint = guid_fingerprint(kernel_tun_guid(row.alias));
    for (const auto& u : row.unicast_addresses) {
        ++record.assigned_unicast_count;
        if (u.address.is_unspecified()) ++record.unspecified_unicast_count;
        else if (is_link_local(u.address)) ++record.link_local_unicast_count;
        else ++record.meaningful_unicast_count;
    }
    record.effective_gateway_count = static_cast<std::uint64_t>(
        std::count_if(row.gateways.begin(), row.gateways.end(), [](const auto& g) { return !g.is_unspecified(); }));

    auto interface_row = read_unchanged_interface_row(row);
    if (!interface_row) {
        record.identity_status = "observation-limited";
        record.identity_observation_error = interface_row.error();
        record.recovery_observation_error = interface_row.error();
        return record;
    }
    record.interface_active = interface_row->oper_status == net::kIfOperStatusUp;
    record.actual_guid_fingerprint = guid_fingerprint(interface_row->interface_guid);
    record.identity_confirmed = matches_kernel_guid_contract(row, interface_row->interface_guid);
    // Stricter than is_own_tun_adapter: a row recognised only by its description does not get as
    // far as the route rounds.
    bool own_virtual = has_own_tun_prefix(row.alias) && row.interface_type == net::kIfTypePropVirtual;
    // The order decides the wording. Confirmation wins, then a foreign alias, so the last status
    // means an own alias on an interface of another type.
    if (record.identity_confirmed) record.identity_status = "current-kernel-guid-confirmed";
    else if (!has_own_tun_prefix(row.alias)) record.identity_status = "alias-not-owned";
    else if (row.interface_type == net::kIfTypePropVirtual) record.identity_status = "guid-not-current-kernel-contract";
    else record.identity_status = "not-virtual-tun";
    // Both verdicts are a definite false here, not empty, and no routes are read.
    if (!own_virtual) {
        record.recovery_inert = false;
        record.recovery_inactive_preserved = false;
        return record;
    }

    // Routes, then the adapter read again; an inactive verdict needs one more such round.
    auto first = observe_routes(interface_row->interface_guid);
    // The identity findings above stay valid; only the recovery side is reported as not observed.
    if (!first) {
        record.recovery_observation_error = first.error();
        return record;
    }
    record.attached_route_count = first->attached;
    record.hazardous_route_count = first->hazardous;
    record.recovery_inert = is_recovery_inert(row, first->hazardous);
    record.recovery_inactive_preserved = false;
    // The first round only makes the adapter a candidate. An adapter that is not one keeps the
    // first round's counts and inert verdict.
    if (is_inactive_preserved(row, first->hazardous)) {
        auto second = observe_routes(interface_row->interface_guid);
        if (!second) {
            // The first verdict is withdrawn, not kept: empty means unknown, whereas false would
            // claim a finding. The route counts of the first round stay in the record.
            record.recovery_inert.reset();
            record.recovery_inactive_preserved.reset();
            record.recovery_observation_error = second.error();
            return record;
        }
        // Counts and verdicts are replaced together so that they describe the same round. If the
        // first round found 0 hazardous routes and the second finds 1, both verdicts become false.
        record.attached_route_count = second->attached;
        record.hazardous_route_count = second->hazardous;
        record.recovery_inert = is_recovery_inert(row, second->hazardous);
        record.recovery_inactive_preserved = is_inactive_preserved(row, second->hazardous);
    }
    return record;
}

}  // namespace pyrrox::windows_tun_recovery
