#include "services/recovery/kernel_launch/route_clear_retry.h"

#include <iterator>
#include <optional>
#include <vector>

#include "services/state/startup_recovery/coordinator_lock.h"
#include "services/network/system_route/route_clearing.h"

namespace pyrrox::kernel_launch {

using system_route::RouteClearResult;

RouteClearAttempt clearing_as_every_kernel_ends(Clock& clock) {
    return [&clock] {
        return system_route::clear_tun_routes(
            [] { return Result<system_route::RunningKernelTun>(system_route::RunningKernelTun{}); }, clock);
    };
}

bool is_incomplete(const RouteClearResult& result) { return !result.remaining.empty() || !result.failures.empty(); }

Result<RouteClearResult> clear_tun_routes_with_retry(const RouteClearAttempt& attempt, Clock& clock,
                                                     Sleeper& sleeper) {
    auto coordinator = startup_recovery::acquire_startup_recovery_active_lock(clock, sleeper);
    if (!coordinator) return coordinator.failure();

    std::optional<Error> last_error;
    std::optional<RouteClearResult> last_incomplete;
    // What an attempt set aside has left the journal: the later attempts do
    // not meet it again, the result still names it.
    std::vector<system_route::RouteClearFailure> set_aside;
    auto with_set_aside = [&set_aside](RouteClearResult result) {
        set_aside.insert(set_aside.end(), result.set_aside.begin(), result.set_aside.end());
        result.set_aside = std::move(set_aside);
        return result;
    };
    constexpr std::size_t kAttempts = kRouteClearPauses.size() + 1;
    for (std::size_t i = 0; i < kAttempts; ++i) {
        auto outcome = attempt ? attempt() : system_route::clear_tun_routes(system_route::running_kernel_tun, clock);
        if (!outcome) {
            last_error = outcome.failure();
        } else if (is_incomplete(*outcome)) {
            auto& kept = outcome->set_aside;
            set_aside.insert(set_aside.end(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
            kept.clear();
            last_incomplete = std::move(outcome).value();
        } else {
            return with_set_aside(std::move(outcome).value());
        }
        if (i < kRouteClearPauses.size()) sleeper.sleep_for(kRouteClearPauses[i]);
    }
    if (last_incomplete) return with_set_aside(std::move(*last_incomplete));
    if (last_error) return *last_error;
    return fail(std::string(kRouteClearNoDiagnostic));
}

}  // namespace pyrrox::kernel_launch
