// How the snapshot sorts adapters: own TUN (by alias or description), virtual,
// and active physical (up, not loopback, neither own TUN nor virtual). Unlike
// the route recovery's physical test, no connection type is asked for: this
// only describes the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::windows_native {

using windows_tun_recovery::NativeAdapterRow;

bool is_own_tun_by_alias_or_description(const NativeAdapterRow& row);
bool is_active_physical_adapter(const NativeAdapterRow& row);
// "Up" for operational status 1, else "Status-<n>".
std::string adapter_status_text(std::uint32_t oper_status);
// The first row, in list order, whose IPv4 or IPv6 interface index is `index`.
const NativeAdapterRow* adapter_for_interface(const std::vector<NativeAdapterRow>& rows, std::uint32_t index);
// That row's alias, or "if-<index>" without one.
std::string interface_alias_for(const std::vector<NativeAdapterRow>& rows, std::uint32_t index);

}  // namespace pyrrox::windows_native
