// The kernel's own check of a configuration before it is run.
#pragma once

#include <chrono>
#include <optional>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// The check runs under the recovery lock, so it is not waited for without end.
inline constexpr std::chrono::milliseconds kKernelCheckTimeout{30000};
inline constexpr std::chrono::milliseconds kKernelCheckPollStep{10};
// Standard error kept for the failure text; the rest is read and dropped.
inline constexpr std::size_t kKernelCheckErrorLimit = 64 * 1024;

// Runs `sing-box.exe check -c <config>` (the executable from
// `resolve_kernel_binary(resource_dir)`, after its digest passed) in the
// executable's folder, standard input on the null device, standard output
// dropped, standard error captured. Failures: "sing-box binary is missing",
// the digest refusal (nothing runs), "sing-box binary parent directory
// unavailable", the start's system error, "sing-box config validation timed
// out after 30000 ms" (the run is ended), and for another exit code than 0
// "sing-box config validation failed with status <status>[: <standard error>]".
Result<void> validate_kernel_config(const platform::Path& config_path, const std::optional<platform::Path>& resource_dir,
                                    const Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::kernel_process
