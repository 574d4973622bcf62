/*
 * Gathers the two application data folders and the user's SID into one value, stopping at the
 * first lookup that fails.
 */
#include "services/cache_clear/store/cache_clear_store.h"

#include "platform/known_folders.h"
#include "platform/security.h"

namespace pyrrox::cache_clear {

Result<CacheClearEnvironment> resolve_cache_clear_environment() {
    auto roaming = platform::known_folder_path(platform::KnownFolder::RoamingAppData);
    // The platform's own failure is replaced by a bare code, here and for the local folder.
    if (!roaming) return fail_code(kConfigPathUnavailable);
    auto local = platform::known_folder_path(platform::KnownFolder::LocalAppData);
    if (!local) return fail_code(kLocalPathUnavailable);
    auto sid = platform::current_user_sid_string();
    if (!sid) return sid.failure();
    return CacheClearEnvironment{std::move(*roaming), std::move(*local), std::move(*sid)};
}

}  // namespace pyrrox::cache_clear
