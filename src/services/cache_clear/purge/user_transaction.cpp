#include "services/cache_clear/purge/user_transaction.h"

#include "services/cache_clear/progress/current_operation.h"
#include "services/gui/operation_gate/operation_gate.h"

namespace pyrrox::cache_clear_purge {

bool user_transaction_active(session_store::SessionState& session, std::uint64_t round_epoch) {
    {
        auto gate = operation_gate::lock_diagnostics_operation_gate();
        if (gate->cache_clear_active || gate->diagnostics_run_active || gate->active_operations > 0 ||
            gate->open_window_count > 0) {
            return true;
        }
    }
    {
        auto fields = session.try_lock();
        if (!fields) return true;
        if ((*fields)->draining || (*fields)->in_flight_io != 0 || (*fields)->epoch != round_epoch) return true;
    }
    auto current = cache_clear_progress::current_cache_clear_progress();
    return current && (current->worker_active || !current->can_retry);
}

}  // namespace pyrrox::cache_clear_purge
