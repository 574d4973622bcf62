// The GUI side of the runtime host's start: make sure that an acknowledged host
// of this user and this installation runs (it holds the owner mutex and its
// marker reads as live), starting one when none does, at most twice per call.
//
// Every call outwards goes through `RuntimeHostLaunchOps` (host_launch_ops.h),
// so the wait and the launch decisions run unchanged against doubles;
// `runtime_host_launch_ops()` gives the machine's own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "services/common/network_recovery/process_mode_args.h"
#include "services/runtime/runtime_host/host_launch_ops.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

using network_recovery::ParentIdentity;

inline constexpr std::chrono::seconds kLaunchMutexWait{60};
inline constexpr std::chrono::seconds kLaunchAcknowledgementDeadline{45};
inline constexpr std::chrono::milliseconds kLaunchPollInterval{100};
inline constexpr int kLaunchesPerCall = 2;

inline constexpr const char* kManualDiagnosticsVariable = "PYRROX_MANUAL_DIAGNOSTICS_ACTIVE";

// The current process's id and creation time, or the identity query's failure;
// a creation time of 0 gives "current runtime host parent creation time is unavailable".
Result<ParentIdentity> current_runtime_host_parent_identity();

// "--runtime-host", "--runtime-host-expected-caller-sid=<sid>", "--runtime-host-parent=<pid>:<time>".
std::vector<std::string> runtime_host_arguments(const std::string& user_sid, const ParentIdentity& parent);

// Succeeds once an acknowledged host runs; the parent written on the host's
// command line need not be the caller. Waits at most 60 s for the launch mutex
// and 45 s from then on for the acknowledgement, looking every 100 ms.
Result<void> launch_elevated_runtime_host(const ParentIdentity& parent, const RuntimeHostLaunchOps& ops,
                                          Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());
Result<void> launch_elevated_runtime_host(const ParentIdentity& parent);

// How long the consented child of a window that is not elevated waits for
// the host it started to own the runtime.
inline constexpr std::chrono::seconds kOwnershipWait{10};

// For that child, itself elevated: when no host owns the runtime, a host is
// started directly for `window` (its parent), and waited for only until it
// owns the runtime or ends, at most 10 s: its acknowledgement needs the
// runtime state, which the window holds locked until the child ends, and the
// window's own launch then waits for it. Nothing when a host owns the
// runtime, or when another launch holds the launch mutex beyond 10 s.
Result<void> start_runtime_host_for(const ParentIdentity& window, const RuntimeHostLaunchOps& ops,
                                    Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// The launch with this process as the parent; a failure of the identity is
// returned without launching.
Result<void> ensure_runtime_host_running(const RuntimeHostLaunchOps& ops, Clock& clock = system_clock(),
                                         Sleeper& sleeper = real_sleeper());
Result<void> ensure_runtime_host_running();

}  // namespace pyrrox::runtime_host
