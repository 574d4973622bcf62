// The wait until nothing listens on the kernel's local proxy ports any more,
// so that a new kernel can bind them.
#pragma once

#include <chrono>

#include "foundation/clock.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_launch {

inline constexpr std::chrono::milliseconds kPortReleaseConnectTimeout{300};
inline constexpr std::chrono::milliseconds kPortReleasePause{250};

// Reads the TCP owner tables: nothing listening where a connect to 127.0.0.1
// on 22108 or 22109 would reach it is success, and no connection is made to
// another program holding them. Only when the tables cannot be read it
// connects to 127.0.0.1:22108, and only when that fails to :22109, each within
// 300 ms; both refused is success. Otherwise tries again every 250 ms until
// `timeout` has passed on `clock`: "timed out waiting for local ports 22108 and
// 22109 to be released after <ms> ms".
Result<void> wait_local_ports_released(std::chrono::milliseconds timeout, const Clock& clock = system_clock(),
                                       Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::kernel_launch
