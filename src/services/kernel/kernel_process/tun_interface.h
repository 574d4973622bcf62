// The kernel's TUN adapter by name: its interface LUID, and the wait after a
// TUN launch until the kernel has made it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "foundation/clock.h"
#include "platform/child_process.h"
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

// The same for the adapter `kernel` makes, looked at before each lookup: its
// exit ends the wait at once ("sing-box exited before its TUN interface was
// ready: <status>", kKernelExited), as the port wait's does. A kernel that
// ends by itself removes its adapter, so the name would never resolve and the
// connect would sit out the 20 s.
Result<void> wait_for_tun_interface(std::string_view alias, platform::ChildProcess& kernel, const Clock& clock,
                                    Sleeper& sleeper);

}  // namespace pyrrox::kernel_process
