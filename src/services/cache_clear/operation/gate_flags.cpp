/*
 * Clears both flags under one hold of the gate's lock, so that code taking the same lock never
 * finds only one cleared.
 */
#include "services/cache_clear/operation/gate_flags.h"

#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::cache_clear_operation {

void release_cache_clear_gate_flags(bool disarm) {
    if (disarm) return;
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    gate->cache_clear_active = false;
    gate->cache_clear_restart_pending = false;
}

}  // namespace pyrrox::cache_clear_operation
