// The enumerations of the cache-clear state file beside `CacheClearSource`:
// the step an operation has reached, what it must do about the network, and
// where and why its network recovery failed. Each is written as its name and
// read from the name or from an object whose single key is the name with the
// value null; names are compared exactly, in the order declared here.
#pragma once

#include <array>
#include <string_view>

#include "foundation/json/enumeration.h"
#include "services/cache_clear/store/cache_clear_source.h"

namespace pyrrox::cache_clear {

enum class CacheClearPhase {
    Preparing,
    WaitingDiagnostics,
    Inspecting,
    WaitingExistingHost,
    Recovering,
    ClearingLogin,
    ClearingProgramRouting,
    SwitchingProfile,
    RestartRequested,
    Settling,
    Failed,
    Completed,
};

// "recover" when anything of the runtime remains, "waitExistingHost" when only
// a runtime host still runs, else "clean".
enum class CacheClearDecision { Clean, WaitExistingHost, Recover };

enum class RecoveryStage { Preflight, Elevation, StopIntent, WaitHost, Cleanup, FinalInspect, ElevatedChild, Receipt };

enum class RecoveryCause {
    ConcurrentIntent,
    DeadlineExceeded,
    ResidueRemains,
    PermissionDenied,
    OwnershipRejected,
    ChildFailed,
    NativeFailure,
};

}  // namespace pyrrox::cache_clear

namespace pyrrox::json {

template <>
struct EnumInfo<cache_clear::CacheClearPhase> {
    static constexpr std::array<std::string_view, 12> names{
        "preparing",     "waitingDiagnostics",     "inspecting",       "waitingExistingHost",
        "recovering",    "clearingLogin",          "clearingProgramRouting", "switchingProfile",
        "restartRequested", "settling",            "failed",           "completed"};
};

template <>
struct EnumInfo<cache_clear::CacheClearDecision> {
    static constexpr std::array<std::string_view, 3> names{"clean", "waitExistingHost", "recover"};
};

template <>
struct EnumInfo<cache_clear::RecoveryStage> {
    static constexpr std::array<std::string_view, 8> names{"preflight", "elevation",    "stopIntent",    "waitHost",
                                                           "cleanup",   "finalInspect", "elevatedChild", "receipt"};
};

template <>
struct EnumInfo<cache_clear::RecoveryCause> {
    static constexpr std::array<std::string_view, 7> names{"concurrentIntent", "deadlineExceeded", "residueRemains",
                                                           "permissionDenied", "ownershipRejected", "childFailed",
                                                           "nativeFailure"};
};

}  // namespace pyrrox::json
