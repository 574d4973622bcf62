// The kernel child as the GUI and the diagnostics see it: whether it runs and
// whether its local proxy ports answer.
#pragma once

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "runtime_state/runtime_view.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

// The managed kernel child, when there is one. This build starts no kernel
// child yet: the slot stays empty and the kernel never counts as running.
struct KernelChildSlot {};

using KernelProcessState = GuardedValue<KernelChildSlot>;

inline constexpr std::chrono::milliseconds kPortProbeTimeout{300};

// The kernel's status: its process (looked at under the state's mutex, "failed
// to lock sing-box process state" when that is broken), then, with the mutex
// released, a 300 ms connect probe of 127.0.0.1:22108 and of :22109.
Result<runtime_state::ProxyHealth> read_kernel_process_state(KernelProcessState& state,
                                                              const Clock& clock = system_clock());

}  // namespace pyrrox::kernel_process
