// The deletion of one retired folder that deletes nothing outside it: every
// ancestor below the first, the folder and every entry are opened relative to
// their parent's held handle without following a link, the folder must still
// have the identity recorded when it was retired, any link met (above, at or
// inside the folder) is refused, and each name is removed under its held
// parent only while it still is the entry opened. Depth first, a folder when
// it has become empty, the folder itself last, in slices between which the
// store and the user are looked at again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "platform/held_entries.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/state_records.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_purge {

inline constexpr ErrorCode kDeleteOpenFailed{"cache_clear_delete_open_failed"};
inline constexpr ErrorCode kDeleteIdentityUnknown{"cache_clear_delete_identity_unknown"};
inline constexpr ErrorCode kDeleteReparseRejected{"cache_clear_delete_reparse_rejected"};
inline constexpr ErrorCode kDeleteAncestorInvalid{"cache_clear_delete_ancestor_invalid"};
inline constexpr ErrorCode kDeleteIdentityChanged{"cache_clear_delete_identity_changed"};
inline constexpr ErrorCode kDeleteEnumerationFailed{"cache_clear_delete_enumeration_failed"};
inline constexpr ErrorCode kDeletePathInvalid{"cache_clear_delete_path_invalid"};
inline constexpr ErrorCode kDeleteDepthLimit{"cache_clear_delete_depth_limit"};
inline constexpr ErrorCode kDeleteLockedOrDenied{"cache_clear_delete_locked_or_denied"};
inline constexpr ErrorCode kUserTransaction{"user_transaction"};
inline constexpr ErrorCode kRoundBudget{"round_budget"};

inline constexpr std::size_t kMaxDirectoryFrames = 128;
inline constexpr int kStepsPerSlice = 64;
inline constexpr std::chrono::milliseconds kSliceTime{8};
inline constexpr std::chrono::milliseconds kSlicePause{25};

struct OpenedEntry {
    platform::File handle;
    std::uint64_t volume_serial = 0;
    std::uint64_t file_index = 0;
    bool is_directory = false;
};

// The entry `name` under the held `parent` (none: `path` itself, the first
// folder of a walk), its identity read through the handle; a link is
// "cache_clear_delete_reparse_rejected".
Result<OpenedEntry> open_entry_no_follow(const platform::File* parent, std::string_view name,
                                         const platform::Path& path);

struct DirectoryFrame {
    platform::Path path;
    OpenedEntry entry;
    platform::HeldDirectoryListing listing;
};

// Dropping it closes every listing and handle, deleting nothing further.
struct TargetDeletion {
    std::vector<platform::File> ancestors;  // root first, down to the folder's parent
    std::vector<DirectoryFrame> stack;      // the folder at the bottom
    std::uint64_t visited = 0;
    std::uint64_t deleted = 0;
};

// None when the folder does not exist.
Result<std::optional<TargetDeletion>> prepare_identity_checked_delete(const cache_clear::CacheClearEnvironment& environment,
                                                                      const cache_clear::RetiredTarget& target);

struct DeletionChecks {
    // The target still retired on the store read for the slice.
    std::function<Result<void>(const cache_clear::Store&, const cache_clear::RetiredTarget&)> target_eligible;
    // The user needs the machine now.
    std::function<bool()> user_transaction_active;
    std::chrono::steady_clock::time_point round_deadline{};
    Clock* clock = &system_clock();
    Sleeper* sleeper = &real_sleeper();
};

// Success once the folder is gone; every failure ends the deletion where it is.
Result<void> delete_with_identity_check(TargetDeletion& deletion, const cache_clear::CacheClearEnvironment& environment,
                                        const cache_clear::RetiredTarget& target, const DeletionChecks& checks);

}  // namespace pyrrox::cache_clear_purge
