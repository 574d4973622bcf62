// Resource measurements of the current process and of the machine, in the terms
// of the Windows calls they stand for: GetProcessTimes, GetSystemTimes,
// GetSystemInfo, GetProcessMemoryInfo and GetProcessHandleCount.
#pragma once

#include <cstdint>

#include "vocabulary/result.h"

namespace pyrrox::platform {

// CPU time in 100 ns units, as the Windows FILETIME durations count it.
struct CpuTimes {
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};

// Kernel and user time this process has used so far (all its threads).
Result<CpuTimes> process_cpu_times();

// Kernel and user time of the whole machine, summed over every processor.
// As with GetSystemTimes, the kernel figure includes idle time, so kernel + user
// grows by about (wall time x processors).
Result<CpuTimes> system_cpu_times();

// Logical processors the system reports; 0 when it cannot tell.
std::uint32_t processor_count();

struct ProcessMemoryCounters {
    std::uint64_t working_set_bytes = 0;  // WorkingSetSize
    std::uint64_t private_bytes = 0;      // PagefileUsage: private committed memory
};
Result<ProcessMemoryCounters> process_memory_counters();

// Open handles of this process (kernel objects the process holds).
Result<std::uint32_t> process_handle_count();

}  // namespace pyrrox::platform
