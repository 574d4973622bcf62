/*
 * Enters the inspecting phase, whose deadline then bounds the whole stage, and builds up one list
 * of process owners, starting with this process. Each window's folder is compared with the active
 * profile and its browser processes are added to that list. Only when every window has passed are
 * the retired targets planned, since each of them takes a copy of the finished list. The plan is
 * then written to the stored operation and handed back with the owners and the deadline.
 */
#include "services/cache_clear/operation/inspection.h"

#include <algorithm>
#include <set>

#include "foundation/timestamp.h"
#include "platform/file_security.h"
#include "services/cache_clear/maintenance_folder/maintenance_folder.h"
#include "services/cache_clear/operation/process_owner.h"
#include "services/cache_clear/progress/stage_deadline.h"
#include "services/cache_clear/store/store_transaction.h"
#include "services/cache_clear/store/target_rules.h"
#include "services/cache_clear/worker/set_cache_clear_phase.h"

namespace pyrrox::cache_clear_operation {
namespace {

using cache_clear::DirectoryIdentity;
using cache_clear::ProcessOwner;
using cache_clear::RetiredTarget;
using cache_clear::Target;
using cache_clear::TargetKind;
using cache_clear_progress::cache_clear_error;
using cache_clear_progress::CacheClearOperationError;
using cache_clear_progress::CacheClearResult;
using Deadline = std::chrono::steady_clock::time_point;

// Puts the step's failure into the detail text, so that the caller sees one error code for the
// stage and can still tell which step failed.
CacheClearOperationError invalid(const Error& failure) {
    return cache_clear_error(kCacheTargetInvalid, failure.message);
}
CacheClearOperationError invalid(ErrorCode code) { return cache_clear_error(kCacheTargetInvalid, std::string(code.name())); }

// Without a recorded generation the web view still runs on its original folder, so that folder is
// the one to retire.
Target active_profile_target(const std::optional<std::string>& active_profile) {
    return active_profile ? Target::generation(*active_profile) : Target::of(TargetKind::OriginalWebview);
}

// One window's answer checked against the active profile folder; its browser
// processes join the owners.
Result<void> inspect_window(platform::DesktopShell& shell, const std::string& label, const platform::Path& profile,
                            const DirectoryIdentity& profile_identity, Deadline deadline, const Clock& clock,
                            const InspectionOps& ops, std::vector<ProcessOwner>& owners) {
    // Tested before each window, so that after the time has run out no further window is queried.
    if (auto checked = cache_clear::check_cache_clear_deadline(deadline, clock); !checked) return checked;
    auto inventory = ops.query_webview ? ops.query_webview(shell, label, deadline)
                                       : cache_clear_worker::query_webview_inventory(shell, label, deadline, clock);
    if (!inventory) return inventory.failure();
    if (!profile.has_parent_path() || profile.parent_path() == profile) return fail_code(kWebviewRootInvalid);
    const std::string& folder = inventory->user_data_folder;
    // The folder text comes from the web view, so its scope is checked before the text is used to
    // open anything.
    if (auto scope = cache_clear::check_cache_clear_path_scope(platform::windows_path_text(profile.parent_path()), folder);
        !scope) {
        return scope;
    }
    // Both sides go through the same conversion, because the two texts may spell one folder
    // differently and a plain comparison would then refuse it.
    auto canonical_folder = cache_clear::canonicalize_webview_path(folder);
    if (!canonical_folder) return canonical_folder.failure();
    auto canonical_profile = cache_clear::canonicalize_webview_path(platform::windows_path_text(profile));
    if (!canonical_profile) return canonical_profile.failure();
    if (*canonical_folder != *canonical_profile) return fail_code(kWebviewDirectoryOverride);
    auto folder_path = platform::path_from_windows_text(folder);
    if (!folder_path) return folder_path.failure();
    auto identity = cache_clear::read_directory_identity(*folder_path);
    if (!identity) return identity.failure();
    // Equal paths are not enough: the folder could have been replaced since the profile's identity
    // was read. A folder that has vanished fails in the same way.
    if (!*identity || !(**identity == profile_identity)) return fail_code(kWebviewDirectoryOverride);
    for (const std::uint32_t pid : inventory->process_ids) {
        auto birth = ops.read_process ? ops.read_process(pid) : cache_clear::read_cache_clear_process_identity(pid);
        if (!birth) return birth.failure();
        // The process ended between the inventory and this read. It no longer holds the folder,
        // and without a creation time no owner could be recorded.
        if (!*birth) continue;
        ProcessOwner owner;
        owner.pid = pid;
        owner.creation_time = (*birth)->creation_time;
        // Windows can share browser processes: if two windows both report pid 500 with the same
        // birth, it is added once.
        const bool known = std::find(owners.begin(), owners.end(), owner) != owners.end();
        if (!known) owners.push_back(owner);
    }
    return success();
}

// The existing folders among the active profile, appCache and legacyAppCache.
Result<std::vector<RetiredTarget>> plan_targets(const cache_clear::CacheClearEnvironment& environment,
                                                const Target& active, const std::string& operation_id,
                                                const std::vector<ProcessOwner>& owners) {
    std::vector<RetiredTarget> planned;
    for (const Target& target : {active, Target::of(TargetKind::AppCache), Target::of(TargetKind::LegacyAppCache)}) {
        auto folder = cache_clear::resolve_cache_clear_target_path(environment, target);
        if (!folder) return folder.failure();
        auto identity = cache_clear::read_directory_identity(*folder);
        if (!identity) return identity.failure();
        // A missing cache folder is normal and leaves nothing to retire, so it shortens the plan
        // and does not fail the stage.
        if (!*identity) continue;
        RetiredTarget retired;
        retired.target = target;
        retired.identity = **identity;
        // The whole list goes to each target, the cache folders included, with no attempt to tell
        // which process uses which folder.
        retired.owners = owners;
        retired.operation_id = operation_id;
        // Holds from the start, because this process is itself among the owners.
        retired.deferred_reason = std::string(kOwnerAlive);
        planned.push_back(std::move(retired));
    }
    return planned;
}

}  // namespace

CacheClearResult<CacheClearInspection> inspect_cache_clear_profile(cache_clear_progress::CacheClearOperationHandle& handle,
                                                                   const CacheClearWorkerContext& context,
                                                                   const std::optional<std::string>& active_profile,
                                                                   const InspectionOps& ops) {
    const std::string operation_id = cache_clear_progress::snapshot_cache_clear_progress(handle).operation_id;
    // Starts the clock for the stage; the deadline returned is used for each window and later for
    // the network steps of the sequence.
    auto deadline = cache_clear_worker::set_cache_clear_phase(handle, context.environment,
                                                              cache_clear::CacheClearPhase::Inspecting, kInspectingSeconds);
    if (!deadline) return std::move(deadline).failure();
    const Clock& clock = handle.clock();
    const Target active = active_profile_target(active_profile);
    auto profile = cache_clear::resolve_cache_clear_target_path(context.environment, active);
    if (!profile) return invalid(profile.failure());
    auto profile_identity = cache_clear::read_directory_identity(*profile);
    if (!profile_identity) return invalid(profile_identity.failure());
    // The reader gives an empty identity for a folder that does not exist. Later code dereferences
    // this value, so it must be ruled out here.
    if (!*profile_identity) return invalid(kWebviewRootMissing);
    const auto labels = context.app.window_labels();
    // The set drops repeated labels, so each window is asked once, in label order.
    const std::set<std::string> windows(labels.begin(), labels.end());
    if (windows.empty()) return invalid(kWebviewMissing);
    auto self = current_process_owner();
    if (!self) return invalid(self.failure());
    CacheClearInspection inspection;
    inspection.deadline = *deadline;
    // Added before the windows are read, so that this process stays first and the duplicate test
    // also covers it.
    inspection.owners.push_back(*self);
    for (const std::string& label : windows) {
        if (auto window = inspect_window(context.app, label, *profile, **profile_identity, *deadline, clock, ops,
                                         inspection.owners);
            !window) {
            return invalid(window.failure());
        }
    }
    // The loop tests the time only before each query, so a slow last window is caught here, before
    // planning.
    if (auto checked = cache_clear::check_cache_clear_deadline(*deadline, clock); !checked) return invalid(checked.failure());
    auto planned = plan_targets(context.environment, active, operation_id, inspection.owners);
    if (!planned) return invalid(planned.failure());
    inspection.planned_targets = std::move(planned).value();
    cache_clear::CacheClearTransaction transaction;
    transaction.operation_id = operation_id;
    transaction.clock = &handle.clock();
    transaction.sleeper = &handle.sleeper();
    // Dereferences `store.operation` without a test, so the operation must already have been
    // created in the store; the transaction carries its id.
    transaction.change = [&](cache_clear::Store& store) -> Result<void> {
        store.operation->planned_targets = inspection.planned_targets;
        store.operation->updated_at = timestamp::format_rfc3339_utc(handle.clock().wall_now());
        return success();
    };
    auto recorded = cache_clear::run_cache_clear_transaction(context.environment, transaction);
    // Has a code of its own: the targets were acceptable here, and only recording them failed.
    if (!recorded) return cache_clear_error(kMetadataFailed, recorded.failure().message);
    return inspection;
}

}  // namespace pyrrox::cache_clear_operation
