#include "services/cache_clear/startup/login_clear_continuation.h"

#include <optional>
#include <string>

#include "services/cache_clear/startup/startup_auth_clear.h"
#include "services/cache_clear/startup/startup_folders.h"
#include "services/cache_clear/startup/startup_transactions.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/worker/auth_drain.h"

namespace pyrrox::cache_clear_startup {
namespace {

using cache_clear::CacheClearPhase;
using Deadline = std::chrono::steady_clock::time_point;

Result<void> wait_for_network_phase(Deadline deadline, const LoginClearParts& parts) {
    for (;;) {
        const auto status = parts.startup_status();
        if (status.network_finished) {
            if (status.network_requests_allowed) return success();
            return fail_code(kStartupNetworkNotClean);
        }
        if (parts.clock->steady_now() >= deadline) return fail_code(cache_clear::kDeadlineExceeded);
        parts.sleeper->sleep_for(kNetworkPhasePoll);
    }
}

// The steps under deadline B; the first failure's text, none when all passed.
std::optional<std::string> finish_login_clear(const cache_clear::CacheClearEnvironment& environment,
                                              const cache_clear::Store& store, Deadline deadline,
                                              const LoginClearParts& parts) {
    Clock& clock = *parts.clock;
    Sleeper& sleeper = *parts.sleeper;
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.error();
    cache_clear_worker::QuiescenceOps quiescence = parts.quiescence;
    quiescence.clock = &clock;
    quiescence.sleeper = &sleeper;
    auto snapshot = cache_clear_worker::quiesce_network_for_cache_clear(std::nullopt, deadline, quiescence);
    if (!snapshot) return snapshot.error();
    if (snapshot->decision != cache_clear::CacheClearDecision::Clean) {
        return std::string(kStartupNetworkNotClean.name());
    }
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked.error();
    if (auto claimed = claim_cache_clear_operation(environment, store.state_revision, clock, sleeper); !claimed) {
        return claimed.error();
    }
    auto drain = cache_clear_worker::begin_auth_drain(*parts.session, deadline, clock, sleeper);
    if (!drain) return drain.error();
    auto finished =
        finish_startup_auth_clear(environment, store.operation->id, deadline, *parts.session, clock, sleeper);
    cache_clear_worker::end_auth_drain(std::move(drain).value());
    if (!finished) return finished.error();
    return std::nullopt;
}

}  // namespace

bool login_clear_pending(const cache_clear::StoredOperation& operation) {
    const bool phase = operation.phase == CacheClearPhase::ClearingLogin ||
                       operation.phase == CacheClearPhase::SwitchingProfile ||
                       operation.phase == CacheClearPhase::Settling;
    return operation.auth_reset_pending && !operation.error_code && phase;
}

Result<Deadline> continue_login_clear(const cache_clear::CacheClearEnvironment& environment,
                                      const cache_clear::Store& store, Deadline wait_deadline,
                                      const LoginClearParts& parts) {
    if (auto network = wait_for_network_phase(wait_deadline, parts); !network) return network.failure();
    if (parts.clock->steady_now() >= wait_deadline) return fail_code(kStartupTimeout);
    const Deadline deadline = parts.clock->steady_now() + kLoginClearWait;
    if (auto failure = finish_login_clear(environment, store, deadline, parts)) {
        auto failed = fail_cache_clear_operation(environment, store.operation->id, *failure, *parts.clock,
                                                 *parts.sleeper);
        if (!failed) return failed.failure();
    }
    return deadline;
}

}  // namespace pyrrox::cache_clear_startup
