// Which adapters are the system's own TUN by name, which are virtual and which
// count as physical: pure tests on an adapter row, shared by the route services
// and the TUN residue observation.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/network/windows_tun_recovery/native_readers.h"

namespace pyrrox::windows_tun_recovery {

// "pyrrox...tun..." or "...wintun...", ASCII letters folded.
bool is_own_tun_adapter_name(std::string_view name);

// IF_ACCESS_LOOPBACK and NET_IF_CONNECTION_DEDICATED.
inline constexpr std::uint32_t kAccessLoopback = 1;
inline constexpr std::uint32_t kConnectionDedicated = 1;
// Own TUN by alias or description, a virtual interface type, or a virtual word in "alias description".
bool is_virtual_adapter(const NativeAdapterRow& adapter);
// Up, not loopback, dedicated, and neither own TUN nor virtual: the one test of a physical adapter.
bool is_physical_adapter_candidate(const NativeAdapterRow& adapter);

}  // namespace pyrrox::windows_tun_recovery
