// The WFP mutation lease: one named mutex per user in the logon session's
// namespace, so that no two processes of the user (GUI, runtime host, recovery
// children) change the kill-switch objects at once. Taken inside the recovery
// coordinator lock, released before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/named_mutex.h"
#include "vocabulary/result.h"

namespace pyrrox::kill_switch_cleanup {

inline constexpr std::uint32_t kLeaseWaitMs = 30000;
inline constexpr std::uint32_t kLeaseDeadlineCapMs = 2000;

// "Local\Pyrrox.Desktop.WfpMutation.<SID>" and its descriptor: SYSTEM and the
// user only, medium integrity with no write, read or execute up.
std::string wfp_mutation_mutex_name(const std::string& sid);
std::string wfp_mutation_security_descriptor(const std::string& sid);

// A held lease. Its end releases the mutex (ReleaseMutex, then the handle closes).
class WfpMutationLease {
public:
    explicit WfpMutationLease(platform::NamedMutex mutex) : mutex_(std::move(mutex)) {}
    WfpMutationLease(WfpMutationLease&& other) noexcept : mutex_(std::move(other.mutex_)) { other.mutex_.reset(); }
    WfpMutationLease& operator=(WfpMutationLease&&) = delete;
    ~WfpMutationLease() { release(); }
    void release();

private:
    std::optional<platform::NamedMutex> mutex_;
};

// Waits 30 s, or under the thread's resource lock deadline the time left to it
// capped at 2 s; a deadline already passed fails at once, opening no mutex.
// A mutex its former holder abandoned is held like any other.
Result<WfpMutationLease> acquire_wfp_mutation_lease(const Clock& clock = system_clock());

}  // namespace pyrrox::kill_switch_cleanup
