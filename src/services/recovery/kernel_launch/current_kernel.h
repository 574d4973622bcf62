// The kernel child's bookkeeping beyond `KernelProcessState`: its entry in the
// outstanding-resource registry, and the slot that names the entry of the
// current kernel for the kernel stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"

namespace pyrrox::kernel_launch {

// Enters the kernel child in the registry as "sing-box-<pid>" with its
// executable and the registration time (system clock, ms since the epoch);
// gives its number.
std::uint64_t register_kernel_child(std::uint32_t pid, const std::string& executable_path,
                                    const Clock& clock = system_clock());

// The current kernel's registration number (the tracking slot). Putting one in
// replaces what was there; a broken slot mutex keeps nothing (false).
bool set_current_kernel_registration(std::uint64_t id);
// Takes the number out, leaving the slot empty; nothing when it is empty or
// its mutex is broken.
std::optional<std::uint64_t> take_current_kernel_registration();
// Empties the slot only when it still holds `id` (a later launch's number stays).
void clear_current_kernel_registration_if(std::uint64_t id);
// A look without taking.
std::optional<std::uint64_t> current_kernel_registration();

}  // namespace pyrrox::kernel_launch
