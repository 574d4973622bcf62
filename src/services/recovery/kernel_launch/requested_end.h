// Ending the kernel this process started the way that gives back what it made:
// asked to end by itself first (its clean end removes its TUN adapter with the
// adapter's addresses, DNS servers and routes), killed only when it does not
// within a bound. A killed kernel leaves its adapter to the driver, and an
// older driver keeps it.
#pragma once

#include <chrono>

#include "platform/child_process.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::kernel_launch {

// How long the kernel is given to end by itself once asked.
inline constexpr std::chrono::milliseconds kRequestedKernelEndWait{3'000};

// Asks `child` to end and waits for that at most `bound` (0: not asked);
// whether it has ended. A refused request or a failed wait is "not ended".
bool ended_when_asked(platform::ChildProcess& child, std::chrono::milliseconds bound);

// The same for the kernel child `state` holds, for the clean-ups that then
// end every kernel of the installation by its inventory: the child stays
// stored either way (an ended one is reaped by the next status read), the
// state's lock is never held across the wait, and a state another thread
// holds is not waited for (nothing is asked then).
void ask_managed_kernel_to_end(kernel_process::KernelProcessState& state, std::chrono::milliseconds bound);

}  // namespace pyrrox::kernel_launch
