#include "services/recovery/kernel_launch/requested_end.h"

#include <optional>

namespace pyrrox::kernel_launch {

bool ended_when_asked(platform::ChildProcess& child, std::chrono::milliseconds bound) {
    if (bound.count() <= 0) return false;
    if (!child.request_end()) return false;
    auto ended = child.wait_for(bound);
    return ended && ended->has_value();
}

void ask_managed_kernel_to_end(kernel_process::KernelProcessState& state, std::chrono::milliseconds bound) {
    if (bound.count() <= 0) return;
    std::optional<platform::ChildProcess> taken;
    {
        // Only when the state is free at once: a holder that keeps it (a
        // status read stuck in its probe) leaves the ending to the owned stop.
        auto slot = state.try_lock();
        if (!slot || !(*slot)->child) return;
        taken = std::move((*slot)->child->process);
        (*slot)->child.reset();
    }
    platform::ChildProcess child = std::move(*taken);
    (void)ended_when_asked(child, bound);
    // Back in its slot, ended or not: the inventory's stop ends it if it still
    // runs, and the next status read reaps it as after any end.
    auto stored = kernel_process::store_kernel_child(state, std::move(child));
    if (!stored && child.valid()) child.release();
}

}  // namespace pyrrox::kernel_launch
