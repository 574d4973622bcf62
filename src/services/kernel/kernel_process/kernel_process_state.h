// The kernel child this process launched, kept in one managed state that every
// command and the runtime host share, and the status read that tells whether
// the kernel runs and whether its local proxy ports are ready.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "foundation/clock.h"
#include "foundation/guarded_value.h"
#include "platform/child_process.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/local_listeners.h"
#include "vocabulary/result.h"

namespace pyrrox::kernel_process {

inline constexpr std::string_view kKernelStateLockFailed = "failed to lock sing-box process state";

// The kernel child: its process (the handle owns it; the kernel's standard
// streams are files, so there are no pipe handles to keep).
struct KernelChild {
    platform::ChildProcess process;
};

struct KernelChildSlot {
    std::optional<KernelChild> child;
};

// The state's mutex breaks for good when a holder fails while holding it: every
// operation then reports kKernelStateLockFailed instead of using the slot.
using KernelProcessState = GuardedValue<KernelChildSlot>;

inline constexpr std::chrono::milliseconds kPortProbeTimeout{300};

// Stores the child a launch started; gives back the child stored before, if
// any, so that no child is ever dropped unseen. The child is moved from only
// when it was stored: after a failure the caller still owns it.
Result<std::optional<platform::ChildProcess>> store_kernel_child(KernelProcessState& state,
                                                                 platform::ChildProcess&& child);
// Takes the stored child out, leaving the state empty; its owner from then on
// is the caller. Nothing when none is stored.
Result<std::optional<platform::ChildProcess>> take_kernel_child(KernelProcessState& state);

struct KernelProcessStatus {
    runtime_state::ProxyHealth health;
    LocalListenerObservation observation;
};

// Under the state's mutex: asks, without waiting, whether the stored child has
// exited. An exited child is reaped (its handle closed, the slot emptied). The
// running child's pid; nothing when no child runs; the exit query's failure
// (the child then stays stored).
Result<std::optional<std::uint32_t>> check_stored_child(KernelChildSlot& slot);

// The status from one readiness probe, taken with the mutex released: checked
// now, running when the stored child ran or one process owns both ports.
KernelProcessStatus kernel_status_from(std::optional<std::uint32_t> running_pid, PortReadiness readiness,
                                       const Clock& clock);

// Looks at the stored child under the state's mutex (waiting as long as it
// takes): an exited child is reaped, a running one gives the pid the ports are
// checked against. Then, with the mutex released, the readiness probe (300 ms
// at most). Without a running child the kernel still counts as running when
// one process owns both listeners (a kernel another process left behind).
Result<KernelProcessStatus> read_kernel_process_state(KernelProcessState& state, const Clock& clock = system_clock());

// True only when the mutex is free at once and sound, a child is stored, it is
// process `pid`, and it has not exited. Never waits, never reaps.
bool is_managed_child_running(KernelProcessState& state, std::uint32_t pid);

}  // namespace pyrrox::kernel_process
