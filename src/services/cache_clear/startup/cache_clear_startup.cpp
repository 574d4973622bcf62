#include "services/cache_clear/startup/cache_clear_startup.h"

#include <utility>

#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/startup/login_clear_continuation.h"
#include "services/cache_clear/startup/previous_worker_wait.h"
#include "services/cache_clear/startup/republication.h"
#include "services/cache_clear/startup/startup_folders.h"
#include "services/cache_clear/startup/startup_profile.h"
#include "services/cache_clear/startup/startup_transactions.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/session_seam.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/state_validation.h"

namespace pyrrox::cache_clear_startup {
namespace {

using cache_clear::CacheClearEnvironment;
using cache_clear::CacheClearPhase;
using cache_clear::Store;
using Instant = std::chrono::steady_clock::time_point;

// The environment and the first Store: the probe's on the first call, a
// direct reading on every other.
EarlyStateAnswer first_reading(CacheClearStartupParts& parts, Instant began) {
    if (parts.early_read && *parts.early_read) {
        EarlyStateRead early = std::move(**parts.early_read);
        parts.early_read->reset();
        return take_early_state_read(std::move(early), began + kEarlyReadWait, *parts.clock, *parts.sleeper);
    }
    auto environment = cache_clear::resolve_cache_clear_environment();
    if (!environment) return environment.failure();
    auto read = cache_clear::read_cache_clear_state(*environment);
    if (!read) return read.failure();
    return EarlyStateReading{std::move(environment).value(), std::move(read->store)};
}

// A lost state file with profiles on disk is rebuilt before anything else.
Result<CacheClearEnvironment> readable_environment(CacheClearStartupParts& parts, Instant began) {
    auto reading = first_reading(parts, began);
    if (reading) return std::move(reading->environment);
    if (reading.error() != cache_clear::kStateMissingWithProfiles.name()) return reading.failure();
    MissingStateRecovery recovery;
    recovery.clock = parts.clock;
    recovery.sleeper = parts.sleeper;
    recovery.new_generation_id = parts.new_generation_id;
    if (auto rebuilt = recover_missing_cache_clear_state(*parts.session, began, recovery); !rebuilt) {
        return rebuilt.failure();
    }
    return cache_clear::resolve_cache_clear_environment();
}

// Settling and republication; "auth_superseded" belongs to a newer sign-in
// and is left as it is.
Result<void> settle_and_republish(const CacheClearEnvironment& environment, Store store, Clock& clock,
                                  Sleeper& sleeper) {
    if (!store.operation || store.operation->error_code == cache_clear::kAuthSuperseded) return success();
    const auto& op = *store.operation;
    const bool ended = op.phase == CacheClearPhase::Failed || op.phase == CacheClearPhase::Completed;
    if (!ended || op.worker_active) {
        const bool completed = op.auth_cleared && store.active_profile == op.id;
        auto settled = settle_cache_clear_operation(environment, op.id, completed, clock, sleeper);
        if (!settled) return settled.failure();
        store = std::move(settled).value();
    }
    republish_cache_clear_outcome(store);
    return success();
}

}  // namespace

Result<void> run_cache_clear_startup(CacheClearStartupParts& parts,
                                     std::optional<CacheClearEnvironment>& purge_request) {
    Clock& clock = *parts.clock;
    Sleeper& sleeper = *parts.sleeper;
    const Instant began = clock.steady_now();
    auto elapsed = [&] { return clock.steady_now() - began; };

    auto environment = readable_environment(parts, began);
    if (!environment) return environment.failure();
    local_startup::record_startup_event("metadata", "readable", elapsed());

    const Instant wait_deadline = clock.steady_now() + kPreviousWorkerWait;
    auto self = cache_clear_operation::current_process_owner();
    if (!self) return self.failure();
    auto store = wait_for_previous_worker(*environment, *self, wait_deadline, clock, sleeper);
    if (!store) return store.failure();

    Instant deadline = wait_deadline;
    if (store->operation && login_clear_pending(*store->operation)) {
        LoginClearParts login;
        login.session = parts.session;
        login.startup_status = parts.startup_status;
        login.quiescence = parts.quiescence;
        login.clock = &clock;
        login.sleeper = &sleeper;
        auto continued = continue_login_clear(*environment, *store, wait_deadline, login);
        if (!continued) return continued.failure();
        deadline = *continued;
    }
    if (clock.steady_now() >= deadline) return fail_code(kStartupTimeout);
    StartupDeadline settling{clock.steady_now() + kSettlingWait};

    auto current = cache_clear::read_cache_clear_state(*environment);
    if (!current) return current.failure();
    Store reading = std::move(current->store);
    if (auto checked = cache_clear::check_cache_clear_deadline(settling.at, clock); !checked) return checked.failure();
    if (profile_switch_pending(reading)) {
        auto committed = complete_profile_switch(*environment, reading, settling.at, clock, sleeper);
        if (!committed) return committed.failure();
        reading = std::move(committed).value();
    }
    if (const auto& op = reading.operation;
        op && op->phase == CacheClearPhase::Completed && op->auth_cleared && reading.active_profile != op->id) {
        return fail_code(kCommittedProfileMismatch);
    }
    auto profile = ensure_active_profile_folder(*environment, reading, settling.at, clock);
    if (!profile) return profile.failure();

    const bool history_limited = reading.last_purge && reading.last_purge->last_error == cache_clear::kHistoryLimited;
    if (history_limited) local_startup::record_startup_event("metadata", cache_clear::kHistoryLimited, elapsed());
    if (auto settled = settle_and_republish(*environment, std::move(reading), clock, sleeper); !settled) {
        return settled.failure();
    }

    auto view_deadline = check_startup_deadline(settling, clock.steady_now());
    if (!view_deadline) return view_deadline.failure();
    if (auto shown = parts.show_startup_view(*profile, *view_deadline); !shown) return shown.failure();
    if (!history_limited) purge_request = std::move(environment).value();
    local_startup::record_startup_event("profile", "ready", elapsed());
    return success();
}

}  // namespace pyrrox::cache_clear_startup
