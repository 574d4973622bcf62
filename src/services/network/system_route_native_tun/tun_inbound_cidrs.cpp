#include "services/network/system_route_native_tun/tun_inbound_cidrs.h"

#include "services/network/system_route_native_tun/native_tun_readback.h"

namespace pyrrox::system_route_native_tun {

namespace {

Result<std::vector<TunAddressRange>> read_both_families(const json::Value& inbound, const char* key) {
    auto v4 = read_tun_cidr_list(inbound, key, ip::Family::V4);
    if (!v4) return v4;
    auto v6 = read_tun_cidr_list(inbound, key, ip::Family::V6);
    if (!v6) return v6;
    v4->insert(v4->end(), v6->begin(), v6->end());
    return v4;
}

}  // namespace

Result<TunInboundCidrs> read_tun_inbound_cidrs(const json::Value& configuration) {
    auto inbound = find_kernel_tun_inbound(configuration);
    if (!inbound) return inbound.failure();
    TunInboundCidrs cidrs;
    const std::pair<const char*, std::vector<TunAddressRange>*> lists[] = {
        {"address", &cidrs.addresses},
        {"route_address", &cidrs.route_addresses},
        {"route_exclude_address", &cidrs.route_exclude_addresses},
    };
    for (const auto& [key, out] : lists) {
        auto read = read_both_families(*inbound, key);
        if (!read) return read.failure();
        *out = std::move(*read);
    }
    return cidrs;
}

}  // namespace pyrrox::system_route_native_tun
