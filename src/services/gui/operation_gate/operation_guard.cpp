/*
 * Keeps the gate's count of running operations: each admission raises it by one and hands out an
 * armed guard, and the guard's first release lowers it again, both under the gate's mutex.
 */
#include "services/gui/operation_gate/operation_guard.h"

#include <limits>
#include <string>

#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::operation_gate {

OperationGateGuard& OperationGateGuard::operator=(OperationGateGuard&& other) noexcept {
    if (this != &other) {
        // Gives back this guard's own entry first; overwriting it would leave the count raised for
        // good.
        release();
        armed_ = other.armed_;
        other.armed_ = false;
    }
    return *this;
}

void OperationGateGuard::release() {
    if (!armed_) return;
    armed_ = false;
    auto gate = lock_diagnostics_operation_gate();
    if (gate->active_operations > 0) --gate->active_operations;
}

Result<OperationGateGuard> acquire_diagnostics_operation_gate(std::string_view code) {
    auto gate = lock_diagnostics_operation_gate();
    // Checked under the same lock hold as the increment, so no exclusive run can claim the gate in
    // between.
    if (gate->diagnostics_run_active || gate->cache_clear_active) return fail(std::string(code));
    if (gate->active_operations < std::numeric_limits<std::uint64_t>::max()) ++gate->active_operations;
    return OperationGateGuard();
}

void release_diagnostics_operation_gate(OperationGateGuard& guard) { guard.release(); }

}  // namespace pyrrox::operation_gate
