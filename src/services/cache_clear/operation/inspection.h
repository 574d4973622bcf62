// The first stage of a cache clear's sequence: what the clear is about to
// retire. The active profile's folder and its identity, every web view
// window's own answer about the folder it runs on (which must be that
// folder, by path and by identity) and the browser processes that serve it,
// then the folders to retire planned and recorded for the operation.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop_shell.h"
#include "services/cache_clear/operation/worker_context.h"
#include "services/cache_clear/progress/operation_handle.h"
#include "services/cache_clear/store/identity_readers.h"
#include "services/cache_clear/store/state_records.h"
#include "services/cache_clear/worker/webview_inventory.h"
#include "vocabulary/error_code.h"

namespace pyrrox::cache_clear_operation {

inline constexpr std::string_view kCacheTargetInvalid = "cache_target_invalid";
inline constexpr ErrorCode kWebviewRootMissing{"cache_clear_webview_root_missing"};
inline constexpr ErrorCode kWebviewMissing{"cache_clear_webview_missing"};
inline constexpr ErrorCode kWebviewRootInvalid{"cache_clear_webview_root_invalid"};
inline constexpr ErrorCode kWebviewDirectoryOverride{"cache_clear_webview_directory_override"};
inline constexpr std::uint64_t kInspectingSeconds = 5;
inline constexpr std::string_view kOwnerAlive = "owner_alive";

// What the stage asks of the machine; tests give scripted ones.
struct InspectionOps {
    // None: `query_webview_inventory` on the handle's clock.
    std::function<Result<cache_clear_worker::WebviewInventory>(platform::DesktopShell&, std::string_view label,
                                                               std::chrono::steady_clock::time_point deadline)>
        query_webview;
    // None: `read_cache_clear_process_identity`.
    std::function<Result<std::optional<cache_clear::ProcessBirth>>(std::uint32_t pid)> read_process;
};

// What the later stages take on.
struct CacheClearInspection {
    std::vector<cache_clear::RetiredTarget> planned_targets;
    std::vector<cache_clear::ProcessOwner> owners;  // this process first, each once
    std::chrono::steady_clock::time_point deadline;  // the stage's
};

// "inspecting" for 5 s (its failure unchanged); then, every failure
// "cache_target_invalid" with the step's code as detail: the active profile
// (generation `active_profile`, else the original web view folder) resolved
// and existing ("cache_clear_webview_root_missing"); the windows by label
// (none: "cache_clear_webview_missing"); the owners from this process; for
// each window, the deadline ("cache_clear_deadline_exceeded"), its inventory
// within the deadline, its folder in scope under the profile's parent
// ("cache_clear_webview_root_invalid" without one), both folders' canonical
// paths and identities equal ("cache_clear_webview_directory_override"), each
// browser process's identity (one gone is skipped); the deadline again; the
// planned targets (the active profile, appCache, legacyAppCache, those that
// exist). Recorded as the operation's `plannedTargets` ("metadata_failed"
// with the store's code).
cache_clear_progress::CacheClearResult<CacheClearInspection> inspect_cache_clear_profile(
    cache_clear_progress::CacheClearOperationHandle& handle, const CacheClearWorkerContext& context,
    const std::optional<std::string>& active_profile, const InspectionOps& ops = {});

}  // namespace pyrrox::cache_clear_operation
