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

// TurnedOffWithoutLease: live values still named the client's listener and no
// usable lease recorded what was there before them.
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
// the client's own are someone else's and stay. A file that cannot be read as
// a lease is never deleted: the lease at its start, when it still holds one,
// serves as above and the file is then set aside beside itself; otherwise
// only what names the client's listener is withdrawn, any other values stay,
// and the file is set aside. Without a lease, the same withdrawal.
Result<SystemProxyRestoreOutcome> restore_system_proxy();

// Whether the persisted runtime intent's revision differs from `expected`.
Result<bool> intent_revision_changed(std::uint64_t expected);

// "{}" in place of a text whose serialization failed.
std::string fallback_empty_json(const Error& serialization_failure);

}  // namespace pyrrox::system_proxy
