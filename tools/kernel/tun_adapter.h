// The TUN inbound on the simulated machine: the adapter (alias, type 53, the
// GUID Wintun derives from the alias, MTU), its addresses, its DNS servers per
// family and, with auto_route, the routes through the family's gateway. All
// of it is removed again when the adapter object goes (a clean end); after a
// kill the machine's driver takes it away with its owner.
#pragma once

#include <memory>
#include <vector>

#include "config.h"
#include "platform/ip_helper.h"

namespace pyrrox::kernel {

// MD5("wintun" + alias) taken as the GUID's bytes in Windows memory order.
platform::net::Guid wintun_guid(const std::string& alias);

class TunAdapter {
public:
    // Needs the process to run elevated, as creating an adapter does on Windows.
    static Result<std::unique_ptr<TunAdapter>> open(const Inbound& inbound);
    ~TunAdapter();
    TunAdapter(const TunAdapter&) = delete;
    TunAdapter& operator=(const TunAdapter&) = delete;

private:
    TunAdapter() = default;
    Result<void> configure(const Inbound& inbound);
    Result<void> set_dns(bool ipv6, const std::vector<asio::ip::address>& servers);

    std::uint32_t index_ = 0;
    platform::net::NetLuid luid_ = 0;
    platform::net::Guid guid_;
    std::vector<platform::net::MibUnicastIpAddressRow> addresses_;
    std::vector<platform::net::MibIpforwardRow2> routes_;
    bool dns_[2] = {false, false};
};

}  // namespace pyrrox::kernel
