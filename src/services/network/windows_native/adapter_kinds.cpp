#include "services/network/windows_native/adapter_kinds.h"

#include "platform/ip_helper.h"
#include "services/network/system_route/adapter_classes.h"

namespace pyrrox::windows_native {

bool is_own_tun_by_alias_or_description(const NativeAdapterRow& row) {
    return system_route::is_own_tun_adapter_name(row.alias) || system_route::is_own_tun_adapter_name(row.description);
}

bool is_active_physical_adapter(const NativeAdapterRow& row) {
    return row.oper_status == platform::net::kIfOperStatusUp && row.access_type != system_route::kAccessLoopback &&
           !is_own_tun_by_alias_or_description(row) && !system_route::is_virtual_adapter(row);
}

std::string adapter_status_text(std::uint32_t oper_status) {
    return oper_status == platform::net::kIfOperStatusUp ? "Up" : "Status-" + std::to_string(oper_status);
}

const NativeAdapterRow* adapter_for_interface(const std::vector<NativeAdapterRow>& rows, std::uint32_t index) {
    for (const auto& row : rows) {
        if (row.interface_index == index || row.ipv6_interface_index == index) return &row;
    }
    return nullptr;
}

std::string interface_alias_for(const std::vector<NativeAdapterRow>& rows, std::uint32_t index) {
    const auto* row = adapter_for_interface(rows, index);
    return row ? row->alias : "if-" + std::to_string(index);
}

}  // namespace pyrrox::windows_native
