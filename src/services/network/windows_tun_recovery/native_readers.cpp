#include "services/network/windows_tun_recovery/native_readers.h"

#include <algorithm>
#include <cstring>

#include "vocabulary/utf16.h"

namespace pyrrox::windows_tun_recovery {
namespace {

std::string status_text(std::uint32_t status) { return std::to_string(status); }

std::string wide_text(const char16_t* text) { return text ? utf16::to_utf8(std::u16string_view(text)) : std::string(); }

std::optional<ip::Address> socket_address(const net::SocketAddress& address) {
    if (!address.lp_sockaddr) return std::nullopt;
    return address_of(*address.lp_sockaddr);
}

template <class Entry>
std::vector<ip::Address> address_list(const Entry* entry) {
    std::vector<ip::Address> out;
    for (; entry; entry = entry->next) {
        if (auto a = socket_address(entry->address)) out.push_back(*a);
    }
    return out;
}

NativeAdapterRow row_of(const net::IpAdapterAddresses& adapter) {
    NativeAdapterRow row;
    row.alias = wide_text(adapter.friendly_name);
    row.description = wide_text(adapter.description);
    row.dns_servers = address_list(adapter.first_dns_server_address);
    row.gateways = address_list(adapter.first_gateway_address);
    for (const auto* u = adapter.first_unicast_address; u; u = u->next) {
        if (auto a = socket_address(u->address)) row.unicast_addresses.push_back({u->dad_state, *a, u->on_link_prefix_length});
    }
    row.luid = adapter.luid;
    row.interface_index = adapter.if_index;
    row.ipv6_interface_index = adapter.ipv6_if_index;
    row.oper_status = adapter.oper_status;
    row.interface_type = adapter.if_type;
    row.connection_type = adapter.connection_type;
    return row;
}

void merge_interface_row(NativeAdapterRow& row) {
    net::MibIfRow2 interface_row{};
    interface_row.interface_index = row.interface_index;
    if (net::get_if_entry2(&interface_row) != net::kNoError) return;
    if (auto alias = wide_field_to_string(interface_row.alias); !alias.empty()) row.alias = std::move(alias);
    if (auto description = wide_field_to_string(interface_row.description); !description.empty()) {
        row.description = std::move(description);
    }
    row.interface_type = interface_row.type;
    row.access_type = interface_row.access_type;
    row.connection_type = interface_row.connection_type;
    row.oper_status = interface_row.oper_status;
    if (interface_row.mtu != 0) row.mtu = interface_row.mtu;
}

template <class Row>
std::vector<Row> take_rows(net::MibTable<Row>* table) {
    std::vector<Row> rows;
    if (!table) return rows;
    std::size_t count = std::min<std::size_t>(table->num_entries, table->table.size());
    rows.assign(table->table.begin(), table->table.begin() + static_cast<std::ptrdiff_t>(count));
    net::free_mib_table(table);
    return rows;
}

}  // namespace

std::optional<ip::Address> address_of(const net::SockaddrInet& address) {
    if (address.family == net::kAfInet) {
        ip::Address out;
        std::copy_n(address.address.begin(), 4, out.bytes.begin());
        return out;
    }
    if (address.family == net::kAfInet6) return ip::Address{ip::Family::V6, address.address};
    return std::nullopt;
}

net::SockaddrInet sockaddr_of(const ip::Address& address) {
    net::SockaddrInet out;
    if (address.family == ip::Family::V4) {
        out.family = net::kAfInet;
        std::copy_n(address.bytes.begin(), 4, out.address.begin());
    } else {
        out.family = net::kAfInet6;
        out.address = address.bytes;
    }
    return out;
}

Result<std::vector<NativeAdapterRow>> query_adapter_addresses(bool include_all_interfaces) {
    const std::uint32_t flags = kAdapterFlags | (include_all_interfaces ? net::kGaaFlagIncludeAllInterfaces : 0);
    std::uint32_t size = kFirstAdapterBuffer;
    // Aligned storage for the adapter chain the call lays out in it.
    std::vector<std::uint64_t> buffer((size + 7) / 8, 0);
    auto call = [&] {
        return net::get_adapters_addresses(net::kAfUnspec, flags, nullptr,
                                           reinterpret_cast<net::IpAdapterAddresses*>(buffer.data()), &size);
    };
    std::uint32_t status = call();
    if (status == platform::kErrorBufferOverflow || status == platform::kErrorInsufficientBuffer) {
        if (size > kFirstAdapterBuffer) buffer.resize((size + 7) / 8, 0);
        size = static_cast<std::uint32_t>(std::max<std::size_t>(size, kFirstAdapterBuffer));
        status = call();
    }
    if (include_all_interfaces && status == platform::kErrorNoData) return std::vector<NativeAdapterRow>{};
    if (status != net::kNoError) return fail("GetAdaptersAddresses failed status=" + status_text(status));
    std::vector<NativeAdapterRow> rows;
    for (const auto* adapter = reinterpret_cast<const net::IpAdapterAddresses*>(buffer.data()); adapter;
         adapter = adapter->next) {
        rows.push_back(row_of(*adapter));
    }
    for (auto& row : rows) merge_interface_row(row);
    return rows;
}

Result<std::vector<net::MibUnicastIpAddressRow>> read_unicast_address_table(std::uint16_t family) {
    net::MibTable<net::MibUnicastIpAddressRow>* table = nullptr;
    std::uint32_t status = net::get_unicast_ip_address_table(family, &table);
    if (status == net::kNoError) {
        if (!table) return fail("GetUnicastIpAddressTable succeeded without a table");
        return take_rows(table);
    }
    if (status == platform::kErrorNoData || status == platform::kErrorNotFound) return std::vector<net::MibUnicastIpAddressRow>{};
    return fail("GetUnicastIpAddressTable failed family=" + std::to_string(family) + " status=" + status_text(status));
}

Result<std::vector<net::MibIpforwardRow2>> read_ip_forward_table(std::uint16_t family) {
    net::MibTable<net::MibIpforwardRow2>* table = nullptr;
    std::uint32_t status = net::get_ip_forward_table2(family, &table);
    if (status != net::kNoError) {
        return fail("GetIpForwardTable2 failed family=" + std::to_string(family) + " status=" + status_text(status));
    }
    return take_rows(table);
}

std::string wide_field_to_string(const std::array<char16_t, net::kMaxAdapterNameLength + 1>& field) {
    auto end = std::find(field.begin(), field.end(), u'\0');
    return utf16::to_utf8(std::u16string_view(field.data(), static_cast<std::size_t>(end - field.begin())));
}

}  // namespace pyrrox::windows_tun_recovery
