// IP Helper in its own terms: the rows, tables, statuses and calls through which
// the system reads and changes adapters, addresses, routes, interface settings
// and DNS servers. Rows have the members of their Windows namesakes; addresses
// are in network byte order; a call returns its Win32 status.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/win32_error.h"

namespace pyrrox::platform::net {

inline constexpr std::uint16_t kAfUnspec = 0;
inline constexpr std::uint16_t kAfInet = 2;
inline constexpr std::uint16_t kAfInet6 = 23;

inline constexpr std::uint32_t kNoError = 0;

// NET_LUID: the interface type in bits 48-63, the per-type index in bits 24-47.
using NetLuid = std::uint64_t;
inline constexpr std::uint32_t luid_if_type(NetLuid luid) { return static_cast<std::uint32_t>(luid >> 48); }
inline constexpr std::uint32_t luid_net_index(NetLuid luid) { return static_cast<std::uint32_t>((luid >> 24) & 0xFFFFFF); }
inline constexpr NetLuid make_luid(std::uint32_t if_type, std::uint32_t net_index) {
    return (static_cast<NetLuid>(if_type & 0xFFFF) << 48) | (static_cast<NetLuid>(net_index & 0xFFFFFF) << 24);
}

using Guid = platform::Guid;

// SOCKADDR_INET: family, port and address in network byte order (an IPv4
// address in the first four bytes), the IPv6 scope id.
struct SockaddrInet {
    std::uint16_t family = kAfUnspec;
    std::uint16_t port = 0;
    std::array<std::uint8_t, 16> address{};
    std::uint32_t scope_id = 0;
    bool operator==(const SockaddrInet&) const = default;
};

struct IpAddressPrefix {
    SockaddrInet prefix;
    std::uint8_t prefix_length = 0;
    bool operator==(const IpAddressPrefix&) const = default;
};

inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr std::uint32_t kIfTypeIeee80211 = 71;
inline constexpr std::uint32_t kIfTypePropVirtual = 53;
inline constexpr std::uint32_t kIfOperStatusUp = 1;
inline constexpr std::uint32_t kIfOperStatusDown = 2;
inline constexpr std::uint32_t kMaxAdapterNameLength = 256;  // the wide fields hold 257 units

struct MibIfRow2 {
    NetLuid interface_luid = 0;
    std::uint32_t interface_index = 0;
    Guid interface_guid;
    std::array<char16_t, kMaxAdapterNameLength + 1> alias{};
    std::array<char16_t, kMaxAdapterNameLength + 1> description{};
    std::uint32_t physical_address_length = 0;
    std::array<std::uint8_t, 32> physical_address{};
    std::array<std::uint8_t, 32> permanent_physical_address{};
    std::uint32_t mtu = 0;
    std::uint32_t type = 0;
    std::uint32_t tunnel_type = 0;
    std::uint32_t media_type = 0;
    std::uint32_t physical_medium_type = 0;
    std::uint32_t access_type = 0;
    std::uint32_t direction_type = 0;
    struct {
        bool hardware_interface = false;
        bool filter_interface = false;
        bool connector_present = false;
        bool not_authentication_enabled = false;
        bool not_media_connected = false;
        bool paused = false;
        bool low_power = false;
        bool end_point_interface = false;
    } interface_and_oper_status_flags;
    std::uint32_t oper_status = 0;
    std::uint32_t admin_status = 0;
    std::uint32_t media_connect_state = 0;
    Guid network_guid;
    std::uint32_t connection_type = 0;
    std::uint64_t transmit_link_speed = 0;
    std::uint64_t receive_link_speed = 0;
    std::uint64_t in_octets = 0, in_ucast_pkts = 0, in_nucast_pkts = 0, in_discards = 0, in_errors = 0,
                  in_unknown_protos = 0, in_ucast_octets = 0, in_multicast_octets = 0, in_broadcast_octets = 0;
    std::uint64_t out_octets = 0, out_ucast_pkts = 0, out_nucast_pkts = 0, out_discards = 0, out_errors = 0,
                  out_ucast_octets = 0, out_multicast_octets = 0, out_broadcast_octets = 0, out_qlen = 0;
};

// IP_PREFIX_ORIGIN / IP_SUFFIX_ORIGIN / IP_DAD_STATE values.
inline constexpr std::uint32_t kPrefixOriginManual = 1;
inline constexpr std::uint32_t kPrefixOriginWellKnown = 2;
inline constexpr std::uint32_t kPrefixOriginDhcp = 3;
inline constexpr std::uint32_t kPrefixOriginRouterAdvertisement = 4;
inline constexpr std::uint32_t kSuffixOriginManual = 1;
inline constexpr std::uint32_t kSuffixOriginWellKnown = 2;
inline constexpr std::uint32_t kSuffixOriginDhcp = 3;
inline constexpr std::uint32_t kSuffixOriginLinkLayerAddress = 4;
inline constexpr std::uint32_t kSuffixOriginRandom = 5;
inline constexpr std::uint32_t kDadStateTentative = 1;
inline constexpr std::uint32_t kDadStateDuplicate = 2;
inline constexpr std::uint32_t kDadStateDeprecated = 3;
inline constexpr std::uint32_t kDadStatePreferred = 4;
inline constexpr std::uint32_t kInfiniteLifetime = 0xFFFFFFFF;

struct MibUnicastIpAddressRow {
    SockaddrInet address;
    NetLuid interface_luid = 0;
    std::uint32_t interface_index = 0;
    std::uint32_t prefix_origin = 0;
    std::uint32_t suffix_origin = 0;
    std::uint32_t valid_lifetime = kInfiniteLifetime;
    std::uint32_t preferred_lifetime = kInfiniteLifetime;
    std::uint8_t on_link_prefix_length = 0;
    bool skip_as_source = false;
    std::uint32_t dad_state = 0;
    std::uint32_t scope_id = 0;
    std::int64_t creation_time_stamp = 0;
};

// MIB_IPFORWARD_PROTO values that matter here.
inline constexpr std::uint32_t kProtoOther = 1;
inline constexpr std::uint32_t kProtoLocal = 2;    // the stack's own routes
inline constexpr std::uint32_t kProtoNetMgmt = 3;  // static routes
inline constexpr std::uint32_t kRouteOriginManual = 0;

struct MibIpforwardRow2 {
    NetLuid interface_luid = 0;
    std::uint32_t interface_index = 0;
    IpAddressPrefix destination_prefix;
    SockaddrInet next_hop;
    std::uint8_t site_prefix_length = 0;
    std::uint32_t valid_lifetime = kInfiniteLifetime;
    std::uint32_t preferred_lifetime = kInfiniteLifetime;
    std::uint32_t metric = 0;
    std::uint32_t protocol = 0;
    bool loopback = false;
    bool autoconfigure_address = false;
    bool publish = false;
    bool immortal = false;
    std::uint32_t age = 0;
    std::uint32_t origin = 0;
};

struct MibIpinterfaceRow {
    std::uint16_t family = kAfUnspec;
    NetLuid interface_luid = 0;
    std::uint32_t interface_index = 0;
    std::uint32_t max_reassembly_size = 0;
    std::uint64_t interface_identifier = 0;
    std::uint32_t min_router_advertisement_interval = 0;
    std::uint32_t max_router_advertisement_interval = 0;
    bool advertising_enabled = false;
    bool forwarding_enabled = false;
    bool weak_host_send = false;
    bool weak_host_receive = false;
    bool use_automatic_metric = false;
    bool use_neighbor_unreachability_detection = false;
    bool managed_address_configuration_supported = false;
    bool other_stateful_configuration_supported = false;
    bool advertise_default_route = false;
    std::uint32_t router_discovery_behavior = 0;
    std::uint32_t dad_transmits = 0;
    std::uint32_t base_reachable_time = 0;
    std::uint32_t retransmit_time = 0;
    std::uint32_t path_mtu_discovery_timeout = 0;
    std::uint32_t link_local_address_behavior = 0;
    std::uint32_t link_local_address_timeout = 0;
    std::array<std::uint32_t, 16> zone_indices{};
    std::uint32_t site_prefix_length = 0;
    std::uint32_t metric = 0;
    std::uint32_t nl_mtu = 0;
    bool connected = false;
    bool supports_wake_up_patterns = false;
    bool supports_neighbor_discovery = false;
    bool supports_router_discovery = false;
    std::uint32_t reachable_time = 0;
    std::uint8_t transmit_offload = 0;
    std::uint8_t receive_offload = 0;
    bool disable_default_routes = false;
};

// A MIB_*_TABLE: NumEntries and the rows. Freed with free_mib_table.
template <class Row>
struct MibTable {
    std::uint32_t num_entries = 0;
    std::vector<Row> table;
};
template <class Row>
void free_mib_table(MibTable<Row>* table) { delete table; }

// GetAdaptersAddresses: the adapters laid out in the caller's buffer as Windows
// does, a chain of entries whose lists and texts point into the same buffer.
struct SocketAddress {
    const SockaddrInet* lp_sockaddr = nullptr;
    std::int32_t i_sockaddr_length = 0;
};
struct IpAdapterUnicastAddress {
    std::uint32_t length = 0;
    std::uint32_t flags = 0;
    IpAdapterUnicastAddress* next = nullptr;
    SocketAddress address;
    std::uint32_t prefix_origin = 0;
    std::uint32_t suffix_origin = 0;
    std::uint32_t dad_state = 0;
    std::uint32_t valid_lifetime = 0;
    std::uint32_t preferred_lifetime = 0;
    std::uint32_t lease_lifetime = 0;
    std::uint8_t on_link_prefix_length = 0;
};
// The DNS server, gateway and prefix entries.
struct IpAdapterAddressEntry {
    std::uint32_t length = 0;
    std::uint32_t reserved_or_flags = 0;
    IpAdapterAddressEntry* next = nullptr;
    SocketAddress address;
    std::uint32_t prefix_length = 0;  // prefix entries only
};
using IpAdapterDnsServerAddress = IpAdapterAddressEntry;
using IpAdapterGatewayAddress = IpAdapterAddressEntry;
using IpAdapterPrefix = IpAdapterAddressEntry;

struct IpAdapterAddresses {
    std::uint32_t length = 0;
    std::uint32_t if_index = 0;
    IpAdapterAddresses* next = nullptr;
    const char* adapter_name = nullptr;  // the interface GUID as "{...}"
    IpAdapterUnicastAddress* first_unicast_address = nullptr;
    void* first_anycast_address = nullptr;
    void* first_multicast_address = nullptr;
    IpAdapterDnsServerAddress* first_dns_server_address = nullptr;
    const char16_t* dns_suffix = nullptr;
    const char16_t* description = nullptr;
    const char16_t* friendly_name = nullptr;
    std::array<std::uint8_t, 8> physical_address{};
    std::uint32_t physical_address_length = 0;
    std::uint32_t flags = 0;
    std::uint32_t mtu = 0;
    std::uint32_t if_type = 0;
    std::uint32_t oper_status = 0;
    std::uint32_t ipv6_if_index = 0;
    std::array<std::uint32_t, 16> zone_indices{};
    IpAdapterPrefix* first_prefix = nullptr;
    std::uint64_t transmit_link_speed = 0;
    std::uint64_t receive_link_speed = 0;
    void* first_wins_server_address = nullptr;
    IpAdapterGatewayAddress* first_gateway_address = nullptr;
    std::uint32_t ipv4_metric = 0;
    std::uint32_t ipv6_metric = 0;
    NetLuid luid = 0;
    SocketAddress dhcpv4_server;
    std::uint32_t compartment_id = 0;
    Guid network_guid;
    std::uint32_t connection_type = 0;
    std::uint32_t tunnel_type = 0;
    SocketAddress dhcpv6_server;
    std::array<std::uint8_t, 130> dhcpv6_client_duid{};
    std::uint32_t dhcpv6_client_duid_length = 0;
    std::uint32_t dhcpv6_iaid = 0;
    void* first_dns_suffix = nullptr;
};

inline constexpr std::uint32_t kGaaFlagSkipAnycast = 0x2;
inline constexpr std::uint32_t kGaaFlagSkipMulticast = 0x4;
inline constexpr std::uint32_t kGaaFlagSkipDnsServer = 0x8;
inline constexpr std::uint32_t kGaaFlagIncludePrefix = 0x10;
inline constexpr std::uint32_t kGaaFlagIncludeGateways = 0x80;
inline constexpr std::uint32_t kGaaFlagIncludeAllInterfaces = 0x100;

// GetAdaptersAddresses(family, flags, reserved, buffer, size): 111 with the
// needed size in *size when the buffer is too small, 232 when no adapter is left.
std::uint32_t get_adapters_addresses(std::uint32_t family, std::uint32_t flags, void* reserved, IpAdapterAddresses* buffer,
                                     std::uint32_t* size);
// GetIfEntry2: by LUID when it is not zero, else by index.
std::uint32_t get_if_entry2(MibIfRow2* row);
std::uint32_t get_if_table2(MibTable<MibIfRow2>** table);

std::uint32_t convert_interface_alias_to_luid(const char16_t* alias, NetLuid* luid);
std::uint32_t convert_interface_index_to_luid(std::uint32_t index, NetLuid* luid);
std::uint32_t convert_interface_luid_to_index(const NetLuid* luid, std::uint32_t* index);
// ConvertInterfaceLuidToAlias: `length` units, NUL included.
std::uint32_t convert_interface_luid_to_alias(const NetLuid* luid, char16_t* alias, std::size_t length);

std::uint32_t get_unicast_ip_address_table(std::uint16_t family, MibTable<MibUnicastIpAddressRow>** table);
void initialize_unicast_ip_address_entry(MibUnicastIpAddressRow* row);
// By LUID (or index) and address.
std::uint32_t get_unicast_ip_address_entry(MibUnicastIpAddressRow* row);
std::uint32_t create_unicast_ip_address_entry(const MibUnicastIpAddressRow* row);
std::uint32_t delete_unicast_ip_address_entry(const MibUnicastIpAddressRow* row);

std::uint32_t get_ip_forward_table2(std::uint16_t family, MibTable<MibIpforwardRow2>** table);
void initialize_ip_forward_entry(MibIpforwardRow2* row);
// The key is the interface (LUID, or index), the destination prefix and the
// next hop: creating an existing key gives 5010, setting or deleting a missing
// one (or one on an unknown interface) 1168.
std::uint32_t create_ip_forward_entry2(const MibIpforwardRow2* row);
std::uint32_t set_ip_forward_entry2(const MibIpforwardRow2* row);
std::uint32_t delete_ip_forward_entry2(const MibIpforwardRow2* row);

void initialize_ip_interface_entry(MibIpinterfaceRow* row);
// By family and LUID (or index).
std::uint32_t get_ip_interface_entry(MibIpinterfaceRow* row);
std::uint32_t set_ip_interface_entry(const MibIpinterfaceRow* row);

// DNS_INTERFACE_SETTINGS (version 1): NameServer holds the servers, comma-separated.
inline constexpr std::uint32_t kDnsInterfaceSettingsVersion1 = 1;
inline constexpr std::uint64_t kDnsSettingIpv6 = 0x1;
inline constexpr std::uint64_t kDnsSettingNameserver = 0x2;
struct DnsInterfaceSettings {
    std::uint32_t version = kDnsInterfaceSettingsVersion1;
    std::uint64_t flags = 0;
    std::u16string domain;
    std::u16string name_server;
    std::u16string search_list;
    std::uint32_t registration_enabled = 0;
    std::uint32_t register_adapter_name = 0;
    std::uint32_t enable_llmnr = 0;
    std::uint32_t query_adapter_name = 0;
    std::u16string profile_name_server;
};
// SetInterfaceDnsSettings is found at run time (LoadLibrary and GetProcAddress);
// either step can fail, which gives its Win32 status and no function.
using SetInterfaceDnsSettingsFn = std::uint32_t (*)(const Guid& interface_guid, const DnsInterfaceSettings* settings);
std::uint32_t resolve_set_interface_dns_settings(SetInterfaceDnsSettingsFn* function);
// The same in its steps, for a caller that tells them apart and holds the
// module no longer than one call: LoadLibraryExW of "iphlpapi.dll" from the
// system folder only, GetProcAddress, FreeLibrary.
using ModuleHandle = void*;
std::uint32_t load_iphlpapi_from_system_folder(ModuleHandle* module);
std::uint32_t find_set_interface_dns_settings(ModuleHandle module, SetInterfaceDnsSettingsFn* function);
void free_library(ModuleHandle module);

}  // namespace pyrrox::platform::net

namespace pyrrox::platform::net {

// MIB_NOTIFICATION_TYPE.
inline constexpr std::uint32_t kMibParameterNotification = 0;
inline constexpr std::uint32_t kMibAddInstance = 1;
inline constexpr std::uint32_t kMibDeleteInstance = 2;
inline constexpr std::uint32_t kMibInitialNotification = 3;

using NotificationHandle = void*;
using IpInterfaceChangeCallback = void (*)(void* context, const MibIpinterfaceRow* row, std::uint32_t type);
using UnicastIpAddressChangeCallback = void (*)(void* context, const MibUnicastIpAddressRow* row, std::uint32_t type);
using RouteChangeCallback2 = void (*)(void* context, const MibIpforwardRow2* row, std::uint32_t type);

// The change notifications: the callback runs on a thread of the system's for
// every change any process makes to the table (of the family, AF_UNSPEC for
// both) after the registration; with `initial_notification` it is called once
// at first with type 3 and no row.
std::uint32_t notify_ip_interface_change(std::uint16_t family, IpInterfaceChangeCallback callback, void* context,
                                         bool initial_notification, NotificationHandle* handle);
std::uint32_t notify_unicast_ip_address_change(std::uint16_t family, UnicastIpAddressChangeCallback callback,
                                               void* context, bool initial_notification, NotificationHandle* handle);
std::uint32_t notify_route_change2(std::uint16_t family, RouteChangeCallback2 callback, void* context,
                                   bool initial_notification, NotificationHandle* handle);
// CancelMibChangeNotify2: no callback of the registration runs once it returns.
std::uint32_t cancel_mib_change_notify2(NotificationHandle handle);

}  // namespace pyrrox::platform::net
