// The cache clear's guards on the folders it touches: the scope check every
// path passes before anything is opened, created or deleted on it (inside a
// known root, on a local drive, no link, junction or mount point on its way),
// and the protection of the maintenance folder, which only SYSTEM and the
// owning user may touch. Installer maintenance uses both for its report folder.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear {

inline constexpr ErrorCode kPathOutsideScope{"cache_clear_path_outside_scope"};
inline constexpr ErrorCode kNetworkOrDevicePathRejected{"cache_clear_network_or_device_path_rejected"};
inline constexpr ErrorCode kPathUnreadable{"cache_clear_path_unreadable"};
inline constexpr ErrorCode kReparseTargetRejected{"cache_clear_reparse_target_rejected"};
inline constexpr ErrorCode kMetadataAclOpenFailed{"cache_clear_metadata_acl_open_failed"};
inline constexpr ErrorCode kMetadataAclInvalid{"cache_clear_metadata_acl_invalid"};
inline constexpr ErrorCode kMetadataAclFailed{"cache_clear_metadata_acl_failed"};
inline constexpr ErrorCode kMetadataAclReadbackFailed{"cache_clear_metadata_acl_readback_failed"};

// Both texts in Windows terms ("C:\Users\...", "\\?\C:\..."). Succeeds when
// `path` lies strictly inside `root` (component by component, either
// separator, "." ignored, names compared as written), has no ".." component,
// is on a drive letter, and no entry from the path up to its drive's root
// folder is a reparse point (entries still missing are skipped). The failure
// is the bare code. Nothing is changed on disk.
Result<void> check_cache_clear_path_scope(std::string_view root, std::string_view path);
// The same checks of the two texts alone, without the look at the disk for
// reparse points: what a stored record can be held to, while the folders it
// names may have changed since.
Result<void> check_cache_clear_path_shape(std::string_view root, std::string_view path);

// Applies the protected DACL "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;<owner>)" to the
// existing folder `folder` through a handle on the folder itself (a link is
// refused, never followed, and the folder cannot be moved or removed while
// the handle is open) and reads it back. The open handle is the result; the
// caller keeps it while it works in the folder.
Result<platform::File> secure_maintenance_directory(const platform::Path& folder, std::string_view owner_sid);

}  // namespace pyrrox::cache_clear
