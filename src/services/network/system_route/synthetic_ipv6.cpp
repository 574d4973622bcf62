#include "services/network/system_route/synthetic_ipv6.h"

#include <algorithm>
#include <tuple>

#include "foundation/perf/counters.h"
#include "services/network/system_route/adapter_classes.h"
#include "services/network/system_route/route_rows.h"

namespace pyrrox::system_route {
namespace {

namespace net = platform::net;

constexpr std::uint32_t kManualOrigin = 1;
constexpr std::uint8_t kSyntheticPrefix = 64;

const net::SockaddrInet& synthetic_address() {
    static const net::SockaddrInet address = [] {
        net::SockaddrInet a;
        a.family = net::kAfInet6;
        a.address = *ip::parse_ipv6(kSyntheticIpv6Address);
        return a;
    }();
    return address;
}

bool is_synthetic(const net::SockaddrInet& address) {
    return address.family == net::kAfInet6 && address.address == synthetic_address().address;
}

bool is_receipt_text(const std::string& receipt) {
    if (receipt.size() != 71 || !receipt.starts_with("sha256:")) return false;
    return std::all_of(receipt.begin() + 7, receipt.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace

InterfaceIdentity interface_identity_from_row(const net::MibIfRow2& row) {
    return {guid_fingerprint(row.interface_guid), row.interface_luid, row.interface_index};
}

Result<std::vector<InterfaceIdentity>> list_interface_identities() {
    net::MibTable<net::MibIfRow2>* table = nullptr;
    auto status = net::get_if_table2(&table);
    if (status != net::kNoError || !table) {
        if (table) net::free_mib_table(table);
        return fail("synthetic IPv6 interface inventory failed status=" + std::to_string(status));
    }
    std::vector<InterfaceIdentity> identities;
    std::size_t count = std::min<std::size_t>(table->num_entries, table->table.size());
    for (std::size_t i = 0; i < count; ++i) identities.push_back(interface_identity_from_row(table->table[i]));
    net::free_mib_table(table);
    std::sort(identities.begin(), identities.end(), [](const auto& a, const auto& b) {
        return std::tie(a.index, a.luid, a.fingerprint) < std::tie(b.index, b.luid, b.fingerprint);
    });
    return identities;
}

Result<SyntheticIpv6Inventory> read_synthetic_ipv6_inventory() {
    auto first = list_interface_identities();
    if (!first) return first.failure();
    net::MibTable<net::MibUnicastIpAddressRow>* table = nullptr;
    auto status = net::get_unicast_ip_address_table(net::kAfInet6, &table);
    if (status != net::kNoError || !table) {
        if (table) net::free_mib_table(table);
        return fail("synthetic IPv6 unicast inventory failed status=" + std::to_string(status));
    }
    SyntheticIpv6Inventory inventory;
    std::size_t count = std::min<std::size_t>(table->num_entries, table->table.size());
    for (std::size_t i = 0; i < count; ++i) {
        const auto& row = table->table[i];
        if (row.address.family == net::kAfInet) continue;
        if (row.address.family != net::kAfInet6) {
            net::free_mib_table(table);
            return fail("synthetic IPv6 unicast row could not be decoded");
        }
        if (!is_synthetic(row.address)) continue;
        inventory.rows.push_back(
            {row.interface_luid, row.interface_index, row.prefix_origin, row.suffix_origin, row.on_link_prefix_length});
    }
    net::free_mib_table(table);
    auto second = list_interface_identities();
    if (!second) return second.failure();
    if (*second != *first) return fail("synthetic IPv6 interface inventory changed; receipt retained");
    inventory.interfaces = std::move(second).value();
    return inventory;
}

Result<SyntheticIpv6Verification> evaluate_synthetic_ipv6_inventory(const SyntheticIpv6Inventory& inventory,
                                                                    std::uint32_t expected_index,
                                                                    const std::optional<std::string>& receipt) {
    if (receipt && !is_receipt_text(*receipt)) return fail("synthetic IPv6 receipt fingerprint is invalid; receipt retained");
    for (const auto& row : inventory.rows) {
        auto matches = std::count_if(inventory.interfaces.begin(), inventory.interfaces.end(),
                                     [&](const auto& i) { return i.luid == row.luid && i.index == row.index; });
        if (matches != 1) return fail("synthetic IPv6 inventory has an unresolved interface; receipt retained");
    }
    std::optional<InterfaceIdentity> candidate;
    for (const auto& i : inventory.interfaces) {
        if (i.index != expected_index) continue;
        if (candidate) return fail("synthetic IPv6 interface index is ambiguous; receipt retained");
        candidate = i;
    }
    if (receipt) {
        std::vector<const InterfaceIdentity*> same;
        for (const auto& i : inventory.interfaces) {
            if (i.fingerprint == *receipt) same.push_back(&i);
        }
        if (same.size() > 1 || (same.size() == 1 && same.front()->index != expected_index)) {
            return fail("synthetic IPv6 interface identity moved or is ambiguous; receipt retained");
        }
        if (same.empty() && candidate) return fail("synthetic IPv6 interface index was reused; receipt retained");
    } else {
        for (const auto& row : inventory.rows) {
            if (row.index != expected_index) {
                return fail("legacy synthetic IPv6 resource elsewhere has unknown ownership; receipt retained");
            }
        }
    }
    SyntheticIpv6Verification result;
    result.interface = candidate;
    std::optional<SyntheticIpv6Row> found;
    for (const auto& row : inventory.rows) {
        if (row.index != expected_index) continue;
        if (found) return fail("synthetic IPv6 address is ambiguous; receipt retained");
        found = row;
    }
    if (!found) return result;
    if (found->on_link_prefix_length != kSyntheticPrefix || found->prefix_origin != kManualOrigin ||
        found->suffix_origin != kManualOrigin) {
        return fail("synthetic IPv6 address configuration changed; receipt retained");
    }
    result.present = true;
    result.row = found;
    return result;
}

Result<SyntheticIpv6Verification> verify_synthetic_ipv6_address(std::uint32_t expected_index,
                                                                const std::optional<std::string>& receipt) {
    SyntheticIpv6Verification answers[2];
    for (auto& answer : answers) {
        auto inventory = read_synthetic_ipv6_inventory();
        if (!inventory) return inventory.failure();
        auto evaluated = evaluate_synthetic_ipv6_inventory(*inventory, expected_index, receipt);
        if (!evaluated) return evaluated.failure();
        answer = std::move(evaluated).value();
    }
    if (answers[0] != answers[1]) {
        return fail("synthetic IPv6 identity or configuration changed during verification; receipt retained");
    }
    return answers[1];
}

namespace {

// The last checks and the delete; a failure stops the attempt with its message.
Result<void> attempt_removal(const InterfaceIdentity& interface, const SyntheticIpv6Row& row) {
    if (auto same = confirm_tun_identity(interface.index, interface.fingerprint); !same) return same.failure();
    net::MibUnicastIpAddressRow entry;
    net::initialize_unicast_ip_address_entry(&entry);
    entry.address = synthetic_address();
    entry.interface_luid = interface.luid;
    entry.interface_index = interface.index;
    if (auto status = net::get_unicast_ip_address_entry(&entry); status != net::kNoError) {
        return fail("synthetic IPv6 canonical address read failed status=" + std::to_string(status));
    }
    if (entry.interface_index != row.index || entry.interface_luid != row.luid ||
        entry.on_link_prefix_length != row.on_link_prefix_length || entry.prefix_origin != row.prefix_origin ||
        entry.suffix_origin != row.suffix_origin || !is_synthetic(entry.address)) {
        return fail("synthetic IPv6 canonical address changed; configuration preserved");
    }
    net::MibIfRow2 interface_row{};
    interface_row.interface_luid = interface.luid;
    auto status = net::get_if_entry2(&interface_row);
    if (status != net::kNoError || interface_identity_from_row(interface_row) != interface) {
        return fail("synthetic IPv6 write identity changed status=" + std::to_string(status) + "; configuration preserved");
    }
    if (auto same = confirm_tun_identity(interface.index, interface.fingerprint); !same) return same.failure();
    status = net::delete_unicast_ip_address_entry(&entry);
    if (status == platform::kErrorNotFound) return fail("synthetic IPv6 address disappeared before delete");
    if (status != net::kNoError) {
        return fail("DeleteUnicastIpAddressEntry failed interface_index=" + std::to_string(interface.index) +
                    " status=" + std::to_string(status));
    }
    return success();
}

Result<bool> remove_verified(std::uint32_t interface_index, const std::optional<std::string>& receipt) {
    auto verified = verify_synthetic_ipv6_address(interface_index, receipt);
    if (!verified) return verified.failure();
    if (!verified->present) return false;
    if (!verified->interface) return fail("synthetic IPv6 interface unavailable");
    auto attempt = attempt_removal(*verified->interface, *verified->row);
    auto after = verify_synthetic_ipv6_address(interface_index, receipt);
    if (!after) return after.failure();
    if (after->present) {
        if (!attempt) return attempt.failure();
        return fail("synthetic IPv6 delete readback still_present=true; receipt retained");
    }
    return attempt.ok();
}

}  // namespace

Result<bool> remove_synthetic_tun_ipv6_address(std::uint32_t interface_index, const std::optional<std::string>& receipt) {
    auto timer = perf::start_perf_timer(perf::CounterSlot::RouteUnicastAddressDelete);
    auto removed = remove_verified(interface_index, receipt);
    if (removed) perf::record_perf_counter_success(timer);
    else perf::record_perf_counter_failure(timer);
    return removed;
}

}  // namespace pyrrox::system_route
