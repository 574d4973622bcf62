#include "tun_adapter.h"

#include <openssl/evp.h>

#include "platform/security.h"
#include "platform/sim/virtual_adapters.h"
#include "tun_routes.h"

namespace pyrrox::kernel {
namespace {

namespace net = platform::net;

net::SockaddrInet sockaddr_of(const asio::ip::address& address) {
    net::SockaddrInet out;
    if (address.is_v4()) {
        out.family = net::kAfInet;
        auto bytes = address.to_v4().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    } else {
        out.family = net::kAfInet6;
        auto bytes = address.to_v6().to_bytes();
        std::copy(bytes.begin(), bytes.end(), out.address.begin());
    }
    return out;
}

std::string status_text(const char* call, std::uint32_t status) {
    return std::string(call) + " failed with status " + std::to_string(status);
}

}  // namespace

net::Guid wintun_guid(const std::string& alias) {
    std::string input = "wintun" + alias;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr);
    net::Guid guid;
    guid.data1 = std::uint32_t(digest[0]) | std::uint32_t(digest[1]) << 8 | std::uint32_t(digest[2]) << 16 |
                 std::uint32_t(digest[3]) << 24;
    guid.data2 = static_cast<std::uint16_t>(digest[4] | digest[5] << 8);
    guid.data3 = static_cast<std::uint16_t>(digest[6] | digest[7] << 8);
    std::copy(digest + 8, digest + 16, guid.data4.begin());
    return guid;
}

Result<std::unique_ptr<TunAdapter>> TunAdapter::open(const Inbound& inbound) {
    auto elevated = platform::check_administrators_membership();
    if (!elevated) return fail("configure tun interface: " + elevated.error());
    if (!*elevated) return fail("configure tun interface: Access is denied.");
    std::unique_ptr<TunAdapter> adapter(new TunAdapter());
    adapter->guid_ = wintun_guid(inbound.tun.interface_name);
    auto created = platform::sim::create_virtual_adapter(
        {inbound.tun.interface_name, inbound.tun.interface_name,
         static_cast<std::uint32_t>(inbound.tun.mtu == 0 ? 9000 : inbound.tun.mtu), adapter->guid_});
    if (!created) return fail("configure tun interface: " + created.error());
    adapter->index_ = created->index;
    adapter->luid_ = created->luid;
    // On a failure the destructor removes what was made so far.
    if (auto configured = adapter->configure(inbound); !configured) return configured.failure();
    return adapter;
}

Result<void> TunAdapter::configure(const Inbound& inbound) {
    const TunOptions& tun = inbound.tun;
    for (const Prefix& prefix : tun.address) {
        net::MibUnicastIpAddressRow row;
        net::initialize_unicast_ip_address_entry(&row);
        row.interface_luid = luid_;
        row.address = sockaddr_of(prefix.address);
        row.on_link_prefix_length = static_cast<std::uint8_t>(prefix.length);
        row.prefix_origin = net::kPrefixOriginManual;
        row.suffix_origin = net::kSuffixOriginManual;
        row.dad_state = net::kDadStatePreferred;
        if (auto status = net::create_unicast_ip_address_entry(&row); status != net::kNoError) {
            return fail("configure tun interface: " + status_text("CreateUnicastIpAddressEntry", status));
        }
        addresses_.push_back(row);
    }
    for (bool ipv6 : {false, true}) {
        const Prefix* first = nullptr;
        for (const Prefix& prefix : tun.address) {
            if (first == nullptr && prefix.address.is_v6() == ipv6) first = &prefix;
        }
        std::vector<asio::ip::address> servers;
        for (const auto& server : tun.dns_address) {
            if (server.is_v6() == ipv6) servers.push_back(server);
        }
        if (tun.dns_address.empty() && first != nullptr) servers.push_back(tun_gateway(*first));
        if (!servers.empty()) {
            if (auto set = set_dns(ipv6, servers); !set) return set;
        }
        if (!tun.auto_route || first == nullptr) continue;
        net::SockaddrInet gateway = sockaddr_of(tun_gateway(*first));
        for (const Prefix& prefix : tun_route_prefixes(ipv6, tun.route_address, tun.route_exclude_address)) {
            net::MibIpforwardRow2 row;
            net::initialize_ip_forward_entry(&row);
            row.interface_luid = luid_;
            row.interface_index = index_;
            row.destination_prefix.prefix = sockaddr_of(prefix.address);
            row.destination_prefix.prefix_length = static_cast<std::uint8_t>(prefix.length);
            row.next_hop = gateway;
            row.protocol = net::kProtoNetMgmt;
            row.origin = net::kRouteOriginManual;
            if (auto status = net::create_ip_forward_entry2(&row); status != net::kNoError) {
                return fail("configure tun interface: " + status_text("CreateIpForwardEntry2", status));
            }
            routes_.push_back(row);
        }
    }
    return success();
}

Result<void> TunAdapter::set_dns(bool ipv6, const std::vector<asio::ip::address>& servers) {
    net::SetInterfaceDnsSettingsFn set_settings = nullptr;
    if (auto status = net::resolve_set_interface_dns_settings(&set_settings); status != net::kNoError) {
        return fail("configure tun interface: " + status_text("GetProcAddress(SetInterfaceDnsSettings)", status));
    }
    net::DnsInterfaceSettings settings;
    settings.flags = net::kDnsSettingNameserver | (ipv6 ? net::kDnsSettingIpv6 : 0);
    for (const auto& server : servers) {
        std::string text = server.to_string();
        if (!settings.name_server.empty()) settings.name_server.push_back(u',');
        settings.name_server.append(text.begin(), text.end());
    }
    if (auto status = set_settings(guid_, &settings); status != net::kNoError) {
        return fail("configure tun interface: " + status_text("SetInterfaceDnsSettings", status));
    }
    dns_[ipv6 ? 1 : 0] = true;
    return success();
}

TunAdapter::~TunAdapter() {
    for (auto route = routes_.rbegin(); route != routes_.rend(); ++route) net::delete_ip_forward_entry2(&*route);
    for (const auto& address : addresses_) net::delete_unicast_ip_address_entry(&address);
    net::SetInterfaceDnsSettingsFn set_settings = nullptr;
    if (net::resolve_set_interface_dns_settings(&set_settings) == net::kNoError) {
        for (bool ipv6 : {false, true}) {
            if (!dns_[ipv6 ? 1 : 0]) continue;
            net::DnsInterfaceSettings empty;
            empty.flags = net::kDnsSettingNameserver | (ipv6 ? net::kDnsSettingIpv6 : 0);
            set_settings(guid_, &empty);
        }
    }
    if (index_ != 0) (void)platform::sim::close_virtual_adapter(index_);
}

}  // namespace pyrrox::kernel
