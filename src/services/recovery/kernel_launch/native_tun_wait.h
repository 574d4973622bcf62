// The last wait of a TUN launch: until the kernel's own TUN reads back as its
// configuration asks, within what is left of the TUN stage's budget, watching
// the kernel so that one that dies is reported at once with its exit status.
#pragma once

#include <chrono>
#include <functional>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/child_process.h"
#include "services/network/system_route_native_tun/native_tun_readback.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

inline constexpr std::chrono::milliseconds kNativeTunReadbackPause{75};
inline constexpr std::string_view kNativeTunNotObserved = "native configuration has not been observed";

// One read-back attempt (the real one unless a test hands another).
using NativeTunReadbackAttempt =
    std::function<Result<system_route_native_tun::NativeTunReadback>(const json::Value& configuration)>;

// Reads the inbound's CIDRs first (their failure text is returned as it is);
// then, from entry on: looks at the kernel, stops when the budget is used up
// ("kernel native TUN readiness timed out: <last read-back error>"), reads back,
// looks at the kernel again (an exit found here wins over the read-back's
// outcome), and after a failure pauses the smaller of what is left and 75 ms.
// A read-back that succeeds once the budget has passed is not success: "kernel
// native TUN readiness completed after its deadline". An exited kernel gives
// "sing-box exited during native TUN readiness: <status>". Never stops the kernel.
Result<system_route_native_tun::NativeTunReadback> wait_for_kernel_native_tun(
    const json::Value& configuration, std::chrono::nanoseconds budget, platform::ChildProcess& child,
    const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper(),
    const NativeTunReadbackAttempt& read_back = {});

}  // namespace pyrrox::kernel_launch
