/*
 * Enters a started kernel in the outstanding-resource registry and holds the number of the current
 * one in a single process-wide slot. The two are separate steps: registering does not fill the
 * slot, and emptying the slot does not touch the registry entry.
 */
#include "services/recovery/kernel_launch/current_kernel.h"

#include "foundation/guarded_value.h"
#include "foundation/perf/outstanding_resources.h"

namespace pyrrox::kernel_launch {

namespace {

// Made on first use and shared by all callers; it starts out empty.
GuardedValue<std::optional<std::uint64_t>>& kernel_child_tracking_slot() {
    static GuardedValue<std::optional<std::uint64_t>> slot;
    return slot;
}

}  // namespace

std::uint64_t register_kernel_child(std::uint32_t pid, const std::string& executable_path, const Clock& clock) {
    perf::OutstandingResource entry;
    entry.kind = perf::ResourceKind::ChildProcess;
    entry.name = "sing-box-" + std::to_string(pid);
    entry.executable_path = executable_path;
    entry.pid = pid;
    entry.registered_at_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch()).count();
    return perf::register_outstanding_resource(std::move(entry));
}

bool set_current_kernel_registration(std::uint64_t id) {
    auto slot = kernel_child_tracking_slot().lock();
    if (!slot) return false;
    **slot = id;
    return true;
}

std::optional<std::uint64_t> take_current_kernel_registration() {
    auto slot = kernel_child_tracking_slot().lock();
    if (!slot) return std::nullopt;
    // Read and emptied under one lock, so of two concurrent callers only one gets the number.
    return std::exchange(**slot, std::nullopt);
}

void clear_current_kernel_registration_if(std::uint64_t id) {
    auto slot = kernel_child_tracking_slot().lock();
    // An empty slot equals no number. With 8 in the slot, a call for 7 changes nothing.
    if (slot && **slot == id) **slot = std::nullopt;
}

std::optional<std::uint64_t> current_kernel_registration() {
    auto slot = kernel_child_tracking_slot().lock();
    if (!slot) return std::nullopt;
    return **slot;
}

}  // namespace pyrrox::kernel_launch
