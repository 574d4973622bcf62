// The wait after the kernel is spawned until its two local proxy listeners are
// its own, watching the kernel so that one that dies is reported at once with
// its exit status.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "platform/child_process.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::chrono::seconds kPortWaitLimit{20};
inline constexpr std::chrono::milliseconds kPortWaitPause{250};

// The failure code of an exited kernel.
inline constexpr ErrorCode kKernelExited{"kernel_exited"};

// Looks at the kernel without waiting: success while it runs; an exited kernel
// fails with kKernelExited and its exit status as the text ("exit code: 1");
// a status that cannot be queried gives the system's failure.
Result<void> check_kernel_still_running(platform::ChildProcess& child);

// Polls every 250 ms until the owner table shows the child owning both
// 127.0.0.1:22108 and :22109 (a connect to each within 300 ms, only when the
// table cannot be read). A process squatting on the ports while the kernel
// fails to bind them is never taken for it. Ends with "sing-box exited before
// becoming ready: <status>" when the kernel exits, and with "timed out waiting
// for sing-box local proxy ports" once 20 s have passed. Never stops the kernel.
Result<void> wait_for_kernel_ports(platform::ChildProcess& child, const Clock& clock = system_clock(),
                                   Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::kernel_process
