/*
 * Counts openings in and out of the shared gate; the busy check, the limit check and the increment
 * happen under one hold of the gate, so a cache clear cannot start between them.
 */
#include "commands/window/window_lease.h"

#include <limits>

#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::commands::window {

void WindowLease::release() {
    // Clearing the flag first makes a repeated release, or the destructor after one, do nothing.
    if (!std::exchange(held_, false)) return;
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    if (gate->open_window_count > 0) --gate->open_window_count;
}

Result<WindowLease> acquire_window_lease() {
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    if (gate->cache_clear_active) return fail(std::string(kWindowBusy));
    if (gate->open_window_count == std::numeric_limits<std::uint64_t>::max()) {
        return fail(std::string(kWindowCounterExhausted));
    }
    ++gate->open_window_count;
    return WindowLease();
}

}  // namespace pyrrox::commands::window
