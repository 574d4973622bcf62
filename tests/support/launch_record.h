// A kernel a test starts by hand in the place of the client's launch: the
// launch records the kernel it started, so that its listeners count as the
// client's own and not as another program's.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include "platform/child_process.h"
#include "services/kernel/kernel_process/private_config.h"

namespace pyrrox::testing {

inline void record_as_launched(pid_t pid) {
    const auto created = platform::process_creation_time(static_cast<std::uint32_t>(pid));
    ASSERT_TRUE(created) << created.error();
    const auto recorded = kernel_process::write_kernel_launch_record(static_cast<std::uint32_t>(pid), *created);
    ASSERT_TRUE(recorded) << recorded.error();
}

}  // namespace pyrrox::testing
