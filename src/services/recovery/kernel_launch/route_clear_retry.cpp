#include "services/recovery/kernel_launch/route_clear_retry.h"

#include <optional>

#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_route/route_clearing.h"

namespace pyrrox::kernel_launch {

using system_route::RouteClearResult;

bool is_incomplete(const RouteClearResult& result) { return !result.remaining.empty() || !result.failures.empty(); }

Result<RouteClearResult> clear_tun_routes_with_retry(const RouteClearAttempt& attempt, Clock& clock,
                                                     Sleeper& sleeper) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();

    std::optional<Error> last_error;
    std::optional<RouteClearResult> last_incomplete;
    constexpr std::size_t kAttempts = kRouteClearPauses.size() + 1;
    for (std::size_t i = 0; i < kAttempts; ++i) {
        auto outcome = attempt ? attempt() : system_route::clear_tun_routes(system_route::running_kernel_tun, clock);
        if (!outcome) {
            last_error = outcome.failure();
        } else if (is_incomplete(*outcome)) {
            last_incomplete = std::move(outcome).value();
        } else {
            return std::move(outcome).value();
        }
        if (i < kRouteClearPauses.size()) sleeper.sleep_for(kRouteClearPauses[i]);
    }
    if (last_incomplete) return std::move(*last_incomplete);
    if (last_error) return *last_error;
    return fail(std::string(kRouteClearNoDiagnostic));
}

}  // namespace pyrrox::kernel_launch
