// The auth errors of a sign-out: what the operation records and reports when
// the sign-out was not clean, assembled in one place for the operation's
// sequence and for the start-up that finishes an interrupted sign-out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/cache_clear/store/state_records.h"

namespace pyrrox::cache_clear_worker {

inline constexpr std::string_view kCredentialsFailed = "credentials_failed";
inline constexpr std::string_view kSealedContextNotAttempted = "sealed_context_not_attempted";
inline constexpr std::string_view kSealedContextFailed = "sealed_context_failed";

// How the removal of the sealed active-node context went.
enum class SealedContextStep { Removed, NotAttempted, Failed };

// In this order, each at most once: "credentials_failed" when the result has
// an error code, its tombstone was not removed, or it does not hold exactly
// four outcomes all cleared; "sealed_context_not_attempted" or
// "sealed_context_failed" by the sealed context's step. Empty: clean.
std::vector<std::string> cache_clear_auth_errors(const cache_clear::MaintenanceAuthResult& result,
                                                 SealedContextStep sealed_context);

// The errors as the operation's detail: joined by ",".
std::string join_auth_errors(const std::vector<std::string>& errors);

}  // namespace pyrrox::cache_clear_worker
