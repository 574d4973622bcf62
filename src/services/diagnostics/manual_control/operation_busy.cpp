/*
 * Hands out one heap-allocated flag that is never freed; of several callers racing to claim it
 * while clear, exactly one gets true.
 */
#include "services/diagnostics/manual_control/operation_busy.h"

namespace pyrrox::diagnostic_manual_control {

std::atomic<bool>& manual_diagnostics_operation_busy() {
    static auto* busy = new std::atomic<bool>(false);
    return *busy;
}

bool claim_manual_diagnostics_operation(std::atomic<bool>& busy) {
    bool expected = false;
    return busy.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

}  // namespace pyrrox::diagnostic_manual_control
