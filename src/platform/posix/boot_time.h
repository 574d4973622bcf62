// The boot time the simulated machine's process creation times count from.
//
// The kernel's "btime" is the wall clock minus the boot clock, so it moves
// whenever the wall clock is stepped or slewed: two processes reading it at
// different moments of one boot can disagree, and one process would then have
// two creation times, failing every identity check another process makes. The
// first reading of a boot is kept in a small record named after the boot's id,
// and every process of that boot and user counts from it.
#pragma once

#include <cstdint>
#include <string>

#include "vocabulary/result.h"

namespace pyrrox::platform::posix {

// This process's answer: read once, then kept for the process's life.
Result<std::uint64_t> boot_time_seconds();

// The agreement itself: the value the record at `record_path` holds when it is
// ours (a regular file of this user that nobody else may write, holding only a
// decimal number), else `kernel_btime`, which is published there when no record
// exists yet. A record that is not ours is never used nor replaced.
std::uint64_t agreed_boot_time(const std::string& record_path, std::uint64_t kernel_btime);

}  // namespace pyrrox::platform::posix
