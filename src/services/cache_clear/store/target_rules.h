// The rules a Store's ids, owners and targets must meet before anything acts
// on them: a generation or operation id is a UUID in its canonical text, an
// owner has a non-zero pid and creation time, and a target resolves to its
// folder under the local application data folder, passes the path scope
// check there and neither lies inside the maintenance folder nor contains it.
// All in Windows terms; nothing is changed on disk.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/files.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/cache_clear/store/target.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kInvalidGeneration{"cache_clear_invalid_generation"};
inline constexpr ErrorCode kTargetOverlapsMetadata{"cache_clear_target_overlaps_metadata"};
inline constexpr ErrorCode kProcessOwnerInvalid{"cache_clear_process_owner_invalid"};

// The folder names of the targets under the local application data folder.
inline constexpr std::string_view kOriginalWebviewFolder = "cc.mirrowind.desktop";
inline constexpr std::string_view kAppCacheFolder = "pyrrox-desktop";
inline constexpr std::string_view kLegacyAppCacheFolder = "zarodeduv-desktop";
inline constexpr std::string_view kGenerationsFolder = "cc.mirrowind.desktop-cache";

// `maintenance` of `pyrrox-desktop` in the roaming application data folder:
// the state file, its lock and its preserved copies.
platform::Path cache_clear_maintenance_dir(const platform::Path& roaming_app_data);

// Parses the text as a UUID in any common form and writes it back in the
// canonical one (lowercase, hyphenated); passes only when the two are equal
// byte for byte.
Result<void> check_cache_clear_generation_id(std::string_view text);

Result<void> check_cache_clear_process_owner(std::uint32_t pid, std::uint64_t creation_time);

// The target's folder (which need not exist): a generation's id checked first,
// the folder joined under the local application data folder, its path scope
// checked with that folder as root (its codes pass through), then the overlap
// with the maintenance folder, component by component, letter case aside.
Result<platform::Path> resolve_cache_clear_target_path(const CacheClearEnvironment& environment, const Target& target);
// The same by the words alone (the scope's shape, not its look at the disk
// for links): the store's invariants hold a stored target to it, so a target
// folder turned into a link since is refused by the step that would act on it
// (the purge defers that target) and leaves the rest of the state readable.
Result<platform::Path> cache_clear_target_folder(const CacheClearEnvironment& environment, const Target& target);

}  // namespace pyrrox::cache_clear
