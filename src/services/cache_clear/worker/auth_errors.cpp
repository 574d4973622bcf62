#include "services/cache_clear/worker/auth_errors.h"

#include <algorithm>

#include "services/cache_clear/worker/session_sign_out.h"

namespace pyrrox::cache_clear_worker {

std::vector<std::string> cache_clear_auth_errors(const cache_clear::MaintenanceAuthResult& result,
                                                 SealedContextStep sealed_context) {
    std::vector<std::string> errors;
    const bool all_cleared = std::all_of(result.credentials.begin(), result.credentials.end(),
                                         [](const auto& outcome) { return outcome.cleared; });
    if (result.error_code || !result.tombstone_removed || result.credentials.size() != kSignOutCredentials.size() ||
        !all_cleared) {
        errors.emplace_back(kCredentialsFailed);
    }
    if (sealed_context == SealedContextStep::NotAttempted) errors.emplace_back(kSealedContextNotAttempted);
    if (sealed_context == SealedContextStep::Failed) errors.emplace_back(kSealedContextFailed);
    return errors;
}

std::string join_auth_errors(const std::vector<std::string>& errors) {
    std::string joined;
    for (const auto& error : errors) {
        if (!joined.empty()) joined += ",";
        joined += error;
    }
    return joined;
}

}  // namespace pyrrox::cache_clear_worker
