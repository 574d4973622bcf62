// The runtime host's two mutexes, once per Windows user: "Owner", held by the
// live host for its whole life, and "Launch", held by one GUI launch at a time.
// They live in a private namespace bounded by the user's SID and the medium
// integrity label, so only the user's own processes (the GUI and its elevated
// host) meet the same names. Every namespace and mutex is stamped with a
// descriptor that admits SYSTEM and the user only, and is read back before use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"
#include "platform/private_namespace.h"
#include "platform/security_descriptor.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host_presence {

inline constexpr std::string_view kOwnerMutexName = "Owner";
inline constexpr std::string_view kLaunchMutexName = "Launch";

// The labels that name an object's purpose in every failure text.
inline constexpr std::string_view kOwnerMutexLabel = "runtime host owner mutex";
inline constexpr std::string_view kOwnerProbeLabel = "runtime host owner mutex probe";
inline constexpr std::string_view kLaunchMutexLabel = "runtime host launch mutex";

inline constexpr std::uint32_t kMediumMandatoryRid = 0x2000;

// "Pyrrox.RuntimeHost.PrivateNamespace.V2.<SID>".
std::string runtime_host_boundary_name(std::string_view user_sid);
// The descriptor of the namespace and of each mutex, in SDDL.
std::string runtime_host_security_sddl(std::string_view user_sid);
// "<alias>\Mutex.<hex of the name's UTF-8 bytes>".
std::string runtime_host_mutex_object_name(std::string_view alias, std::string_view logical_name);

// An open mutex of the namespace, with the namespace handle. Ended by
// release_runtime_host_mutex (acquired) or by its end (not acquired: both
// handles closed).
struct RuntimeHostMutexGuard {
    platform::NamedMutex mutex;
    platform::PrivateNamespace space;
};

enum class RuntimeHostOwnerState { Held, Available };
// "Held" or "Available".
std::string_view to_string(RuntimeHostOwnerState state);

// What a mutex's or a namespace's security reads back as.
struct MutexSecurityReadback {
    std::uint32_t mandatory_label_rid = 0;
    std::uint32_t mandatory_policy_mask = 0;
    bool dacl_protected = false;
};

// The named mutex of the user's namespace, created or opened and verified, not
// waited on. `label` names the purpose in failures.
Result<RuntimeHostMutexGuard> open_runtime_host_namespace_mutex(std::string_view logical_name, std::string_view user_sid,
                                                               std::string_view label);

// Opens the mutex and waits for it up to `timeout`: the guard when acquired
// (an abandoned mutex counts), none when the time ran out (nothing held), or a
// failure.
Result<std::optional<RuntimeHostMutexGuard>> acquire_runtime_host_mutex(std::string_view logical_name,
                                                                       std::string_view user_sid,
                                                                       std::chrono::milliseconds timeout,
                                                                       std::string_view label);

// Releases the mutex and closes both handles (the namespace stays); results ignored.
void release_runtime_host_mutex(RuntimeHostMutexGuard guard);

// Whether some process holds the user's owner mutex.
Result<RuntimeHostOwnerState> probe_runtime_host_owner_mutex(std::string_view user_sid);
// The same for the current user.
Result<RuntimeHostOwnerState> probe_current_user_host_owner();

// The open's steps, for their own tests.
Result<platform::SecurityDescriptorPtr> build_security_descriptor(const std::string& sddl, std::string_view label);
Result<platform::SidPtr> convert_string_sid(const std::string& text, std::string_view label);
using RetrySleeper = std::function<void(std::chrono::milliseconds)>;
// Creates the namespace, or opens the existing one; an open that finds it gone
// (2 or 3) starts again, up to 8 attempts, pausing 2, 4, 8, 16, 16, 16, 16 ms.
Result<platform::PrivateNamespace> create_or_open_private_namespace(std::string_view label,
                                                                   const platform::SecurityDescriptor& descriptor,
                                                                   const platform::BoundaryDescriptor& boundary,
                                                                   const std::string& alias,
                                                                   const RetrySleeper& sleep = {});
Result<void> verify_private_namespace_dacl(const platform::PrivateNamespace& space,
                                           const platform::SecurityDescriptor& descriptor, std::string_view user_sid,
                                           std::string_view label);
Result<MutexSecurityReadback> verify_runtime_host_mutex_security(const platform::KernelObject& object,
                                                                std::string_view label);

}  // namespace pyrrox::runtime_host_presence
