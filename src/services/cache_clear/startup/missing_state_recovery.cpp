#include "services/cache_clear/startup/missing_state_recovery.h"

#include "foundation/uuid_v4.h"
#include "platform/file_security.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "services/cache_clear/startup/startup_folders.h"
#include "services/cache_clear/startup/state_file_creation.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_file.h"
#include "services/cache_clear/store/store_lock.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/auth_drain.h"
#include "services/cache_clear/worker/profile_generation.h"
#include "services/cache_clear/worker/session_sign_out.h"
#include "services/gui/local_startup/local_startup_status.h"
#include "vocabulary/utf16.h"

namespace pyrrox::cache_clear_startup {
namespace {

using cache_clear::Store;

Result<std::string> random_generation_id() {
    auto id = uuid::random_v4();
    if (!id) return id.failure();
    return uuid::to_canonical_text(*id);
}

Result<void> check_root_scope(const cache_clear::CacheClearEnvironment& environment, const platform::Path& root) {
    return cache_clear::check_cache_clear_path_scope(platform::windows_path_text(environment.local_app_data),
                                                     platform::windows_path_text(root));
}

// The profile root made with its parents, its scope checked before and after,
// its identity read, and opened as itself.
Result<platform::File> hold_profile_root(const cache_clear::CacheClearEnvironment& environment) {
    const platform::Path root = environment.local_app_data / cache_clear::kGenerationsFolder;
    if (auto scope = check_root_scope(environment, root); !scope) return scope.failure();
    if (auto made = platform::create_directories(root); !made) return fail_code(cache_clear_worker::kNewProfileFailed);
    if (auto scope = check_root_scope(environment, root); !scope) return scope.failure();
    auto identity = cache_clear::read_directory_identity(root);
    if (!identity) return identity.failure();
    if (!*identity) return fail_code(kProfileRootMissing);
    return open_directory_no_follow(root);
}

}  // namespace

Result<Store> recover_missing_cache_clear_state(session_store::SessionState& session,
                                                std::chrono::steady_clock::time_point began,
                                                const MissingStateRecovery& recovery) {
    Clock& clock = *recovery.clock;
    Sleeper& sleeper = *recovery.sleeper;
    auto environment = cache_clear::resolve_cache_clear_environment();
    if (!environment) return environment.failure();
    const auto deadline = clock.steady_now() + kMissingStateRecoveryWait;
    auto in_time = [&] { return cache_clear::check_cache_clear_deadline(deadline, clock); };

    // The drain and the lock end with this call, whichever way it returns.
    auto drain = cache_clear_worker::begin_auth_drain(session, deadline, clock, sleeper);
    if (!drain) return drain.failure();
    if (auto checked = in_time(); !checked) return checked.failure();
    auto lock = cache_clear::open_cache_clear_store_lock(*environment, clock, sleeper);
    if (!lock) return lock.failure();
    if (auto checked = in_time(); !checked) return checked.failure();

    // Another process may have made the file since the first reading.
    const platform::Path state_path = cache_clear::cache_clear_state_path(environment->roaming_app_data);
    auto present = platform::link_metadata(state_path);
    if (present) {
        auto read = cache_clear::read_cache_clear_state(*environment);
        if (!read) return read.failure();
        return std::move(read->store);
    }
    if (!platform::is_not_found(present.failure())) return fail_code(cache_clear::kStateUnreadable);

    auto root = hold_profile_root(*environment);
    if (!root) return root.failure();
    auto id = recovery.new_generation_id ? recovery.new_generation_id() : random_generation_id();
    if (!id) return id.failure();
    const cache_clear::Target target = cache_clear::Target::generation(*id);
    auto folder = cache_clear::resolve_cache_clear_target_path(*environment, target);
    if (!folder) return folder.failure();

    if (auto checked = in_time(); !checked) return checked.failure();
    if (auto signed_out = cache_clear_worker::clear_session_for_cache_clear(session, clock); !signed_out) {
        return signed_out.failure();
    }
    if (auto checked = in_time(); !checked) return checked.failure();

    if (auto made = platform::create_new_directory(*folder); !made) {
        return fail_code(cache_clear_worker::kNewProfileFailed);
    }
    auto generation = open_directory_no_follow(*folder);
    if (!generation) return generation.failure();
    auto again = cache_clear::resolve_cache_clear_target_path(*environment, target);
    if (!again) return again.failure();
    auto identity = cache_clear::read_directory_identity(*again);
    if (!identity) return identity.failure();
    if (!*identity) return fail_code(cache_clear_worker::kNewProfileMissing);
    if (auto checked = in_time(); !checked) return checked.failure();

    Store store = cache_clear::new_cache_clear_store(environment->user_sid);
    store.state_revision = 1;
    store.active_profile = *id;
    if (auto invariants = cache_clear::check_cache_clear_store_invariants(store, *environment); !invariants) {
        return invariants.failure();
    }
    const std::string text = store.serialize();
    if (!utf16::is_valid_utf8(text)) return fail_code(cache_clear::kStateEncodeFailed);
    if (auto checked = in_time(); !checked) return checked.failure();
    if (auto created = create_cache_clear_state_file(state_path, text); !created) return created.failure();
    if (auto checked = in_time(); !checked) return checked.failure();

    auto read_back = cache_clear::read_cache_clear_state(*environment);
    if (!read_back) return read_back.failure();
    const Store& back = read_back->store;
    if (back.state_revision != 1 || back.operation || back.active_profile != *id || !back.retired_targets.empty()) {
        return fail_code(cache_clear::kStateReadbackFailed);
    }
    if (auto checked = in_time(); !checked) return checked.failure();
    local_startup::record_startup_event("metadata", "missing_index_recovered", clock.steady_now() - began);
    return std::move(read_back->store);
}

}  // namespace pyrrox::cache_clear_startup
