#include "services/runtime/runtime_connect/connect_support.h"

#include "services/state/runtime_state_store/state_loader.h"

namespace pyrrox::runtime_connect {

std::uint64_t elapsed_ms(const Clock& clock, std::chrono::steady_clock::time_point since) {
    const auto elapsed = clock.steady_now() - since;
    if (elapsed.count() <= 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Result<std::unique_ptr<startup_recovery::CoordinatorGuard>> acquire_coordinator() {
    auto guard = startup_recovery::acquire_startup_recovery_active_lock();
    if (!guard) return guard.failure();
    return std::make_unique<startup_recovery::CoordinatorGuard>(std::move(guard).value());
}

Result<std::uint64_t> read_persisted_intent_revision() {
    auto intent = runtime_state_store::prepare_runtime_state_dir();
    if (!intent) return intent.failure();
    return intent.value().revision;
}

}  // namespace pyrrox::runtime_connect
