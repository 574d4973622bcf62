// The kernel's TUN adapter by name: its interface LUID, and the wait after a
// TUN launch until the kernel has made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::chrono::milliseconds kTunInterfaceWait{20000};
inline constexpr std::chrono::milliseconds kTunInterfacePoll{250};

// One ConvertInterfaceAliasToLuid, timed as "route.interfaceAlias.lookup";
// "ConvertInterfaceAliasToLuidW failed for alias=<name> status=<code>".
Result<std::uint64_t> lookup_interface_luid_by_alias(std::string_view alias);

// Looks the name up every 250 ms until it resolves; after 20 s "timed out
// waiting for TUN interface `<name>`".
Result<void> wait_for_tun_interface(std::string_view alias, const Clock& clock = system_clock(),
                                    Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::kernel_process
