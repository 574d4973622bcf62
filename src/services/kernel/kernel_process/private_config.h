// The configuration the kernel runs. The host writes the document it built to
// the roaming sing-box-config.json, where the diagnostics and other readers
// find it, but any program of the user can replace that file; the elevated
// kernel would then open whatever paths the new document names. So the
// kernel checks and runs a per-launch copy of the same bytes in a folder only
// the elevated side can write, %ProgramData%\pyrrox-desktop\kernel, read back
// against the built bytes just before the kernel starts. The folder holds the
// copy of the latest launch only: that is the configuration a running kernel
// of this installation was started with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::string_view kKernelConfigChanged = "kernel configuration changed before launch";
inline constexpr std::string_view kRunningKernelConfigUnknown = "configuration of the running kernel is unknown";

// The private folder, made ready (private_folder::prepare_private_folder).
Result<platform::Path> prepare_private_kernel_folder();

// One launch's copy.
struct PrivateKernelConfig {
    platform::Path path;  // sing-box-config-<32 hex>.json in the private folder
    std::string sha256;   // of the bytes the launch built
    std::uint64_t size = 0;
};

// Writes `bytes` to a new copy in the private folder (created, never written
// through a name that exists), after removing the copies of earlier launches.
Result<PrivateKernelConfig> write_private_kernel_config(std::string_view bytes);

// Where the kernel's standard error goes while no capture takes it: one file
// of the private folder, truncated by each launch, so that a kernel that ends
// before it is ready can be told by its own last line. Only the elevated side
// writes there, and the kernel stop removes it with the copies.
inline constexpr std::string_view kKernelOutputName = "sing-box-output.log";
Result<platform::Path> private_kernel_output_path();

// The kernel the latest launch started, by identity ("<pid> <creation time>"
// in the private folder), written after the spawn and removed with the
// copies: what tells a kernel of the client's own, also one whose launching
// process was lost, from a copy of the same image someone started by hand.
inline constexpr std::string_view kKernelLaunchRecordName = "sing-box-launch.txt";
Result<void> write_kernel_launch_record(std::uint32_t pid, std::uint64_t creation_time);
// Whether the record names this process; false when there is none or it does not read.
bool kernel_launch_record_names(std::uint32_t pid, std::uint64_t creation_time);

// Reads the copy back and compares it with the built bytes: any difference
// fails with "kernel configuration changed before launch". Called immediately
// before the kernel is started.
Result<void> verify_private_kernel_config(const PrivateKernelConfig& copy);

// Removes every copy ("sing-box-config-<32 hex>.json" files only) and, when
// it can, the kernel's output file; a missing folder is nothing to remove. The kernel's stop and the startup clean-up
// call it with the kernel's other launch files.
Result<void> remove_private_kernel_configs();

// The configuration of the kernel this installation runs: the one copy in the
// private folder, read up to 16 MiB and parsed. "configuration of the running
// kernel is unknown" when there is no copy or more than one.
Result<json::Value> read_running_kernel_config();

}  // namespace pyrrox::kernel_process
