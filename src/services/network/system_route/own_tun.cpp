#include "services/network/system_route/own_tun.h"

#include <algorithm>

#include "services/network/windows_tun_recovery/native_readers.h"
#include "services/network/windows_tun_recovery/tun_identity.h"

namespace pyrrox::system_route {
namespace {

using windows_tun_recovery::has_own_tun_prefix;
using windows_tun_recovery::NativeAdapterRow;

bool is_own_named(const NativeAdapterRow& adapter) {
    return has_own_tun_prefix(adapter.alias) || has_own_tun_prefix(adapter.description);
}

void take_indexes(const NativeAdapterRow& adapter, std::vector<std::uint32_t>& out) {
    out.push_back(adapter.interface_index);
    if (adapter.ipv6_interface_index != 0) out.push_back(adapter.ipv6_interface_index);
}

std::vector<std::uint32_t> sorted_unique(std::vector<std::uint32_t> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

}  // namespace

Result<std::vector<std::uint32_t>> list_own_tun_interface_indexes() {
    auto adapters = windows_tun_recovery::query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    std::vector<std::uint32_t> indexes;
    for (const auto& adapter : *adapters) {
        if (is_own_named(adapter)) take_indexes(adapter, indexes);
    }
    return sorted_unique(std::move(indexes));
}

Result<std::vector<std::uint32_t>> list_verified_own_tun_interface_indexes() {
    auto adapters = windows_tun_recovery::query_adapter_addresses(false);
    if (!adapters) return adapters.failure();
    std::vector<std::uint32_t> indexes;
    for (const auto& adapter : *adapters) {
        if (!is_own_named(adapter)) continue;
        auto confirmed = windows_tun_recovery::read_tun_interface_entry(adapter);
        if (!confirmed) return confirmed.failure();
        if (*confirmed) take_indexes(adapter, indexes);
    }
    return sorted_unique(std::move(indexes));
}

}  // namespace pyrrox::system_route
