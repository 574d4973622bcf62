// Whether the machine's network is the user's own again before a cache clear
// signs anyone out: the runtime state, the runtime host and the kernel among
// the running processes, the kernel's local ports, and the residue of routes,
// TUN, filters and system proxy, read together under the recovery
// coordinator and turned into a decision. The inspection changes nothing of
// the network (the runtime state's loader may repair its files).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "platform/files.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_worker {

inline constexpr ErrorCode kMultipleRuntimeHosts{"cache_clear_multiple_runtime_hosts"};
inline constexpr ErrorCode kPortOwnerUnknown{"cache_clear_port_owner_unknown"};
// The longest an inspection waits for the coordinator lock.
inline constexpr std::chrono::seconds kInspectionLockWait{2};

struct QuiescenceOps {
    // This program's executable as a Windows path, the form the system
    // reports a process's image in; the running one by default.
    std::function<Result<std::string>()> own_executable;
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};
QuiescenceOps quiescence_ops();

// The snapshot and its decision: "recover" when a kernel runs or anything of
// the runtime remains (an active intent, routes, TUN, filters, the managed
// proxy), else "waitExistingHost" when a runtime host runs, else "clean".
// The thread's resource-lock deadline is narrowed to the earliest of the
// stage deadline, now + 2 s and its current value, and restored on return.
// Fails with "cache_clear_deadline_exceeded" at the start, after the process
// scan and before the decision, with this inspection's codes, or with the
// text of the neighbour that failed. `resource_folder`: where the kernel is
// looked for (none: the executable's folder).
Result<cache_clear::Snapshot> quiesce_network_for_cache_clear(const std::optional<platform::Path>& resource_folder,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              const QuiescenceOps& ops = quiescence_ops());

// Whether an inspection failed only because the network changed while it was
// read (a connection ending as the clear began): looked at again, the
// inspection can succeed; every other failure stands.
bool network_changed_while_inspected(const Error& failure);
// How long the clear waits before it looks at a network in motion again.
inline constexpr std::chrono::milliseconds kInspectionRetryPause{100};

// The same inspection with the coordinator lock held around all of it.
Result<cache_clear::Snapshot> quiesce_network_within_deadline(const std::optional<platform::Path>& resource_folder,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              const QuiescenceOps& ops = quiescence_ops());

// The thread's resource-lock deadline for a bounded wait on a lock: the
// earliest of the stage deadline and now + 2 s (the scope also keeps a
// current one when it is earlier).
std::chrono::steady_clock::time_point inspection_lock_deadline(std::chrono::steady_clock::time_point deadline,
                                                               const Clock& clock);

}  // namespace pyrrox::cache_clear_worker
