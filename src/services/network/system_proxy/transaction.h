// The system proxy transaction: point the user's system proxy at the kernel's
// HTTP listener under a lease written first, and give the user's own values
// back, also after a crash, a failed apply or a change made by someone else.
// Both run under the recovery coordinator lock, then the transaction lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "services/network/system_proxy/lease_file.h"
#include "vocabulary/result.h"

namespace pyrrox::system_proxy {

struct SystemProxyApplyOutcome {
    std::string owner_id;  // of the lease in force, new or reused
    SystemProxyState before;
    SystemProxyState after;
    std::uint64_t intent_revision = 0;  // the revision given to the call
};

// TurnedOffWithoutLease: the live values were exactly the client's managed
// proxy and no usable lease recorded what was there before it.
enum class SystemProxyRestoreAction { NoLease = 0, Restored = 1, SkippedExternalChange = 2, TurnedOffWithoutLease = 3 };

inline constexpr const char* kTurnedOffWithoutLease =
    "managed proxy turned off without a lease: the values before it could not be recovered";

struct SystemProxyRestoreOutcome {
    std::optional<std::uint64_t> lease_intent_revision;
    std::optional<std::string> owner_id;
    SystemProxyState before;
    SystemProxyState after;
    std::optional<std::string> reason;
    SystemProxyRestoreAction action = SystemProxyRestoreAction::NoLease;
};

Result<SystemProxyApplyOutcome> apply_system_proxy(std::uint64_t intent_revision);
// With a usable lease: the recorded values written back and read back before
// the lease goes; live values that are neither the lease's managed values nor
// the client's own are someone else's and stay. Without one (none, or a file
// that cannot be a lease, which is set aside beside itself): the client's own
// managed proxy is turned off, any other values stay.
Result<SystemProxyRestoreOutcome> restore_system_proxy();

// Whether the persisted runtime intent's revision differs from `expected`.
Result<bool> intent_revision_changed(std::uint64_t expected);

// "{}" in place of a text whose serialization failed.
std::string fallback_empty_json(const Error& serialization_failure);

}  // namespace pyrrox::system_proxy
