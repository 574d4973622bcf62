// Where the session file lives and the lock file that guards every
// read-modify-write of it. Up to three copies: the path the process received
// in PYRROX_MANUAL_DIAGNOSTICS_ACTIVE (primary when set), the roaming one and
// the common one; every write goes to each and every read merges them. The
// lock file lies beside the primary path.
#pragma once

#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::manual_diagnostics {

inline constexpr const char* kSessionPathVariable = "PYRROX_MANUAL_DIAGNOSTICS_ACTIVE";
inline constexpr const char* kLockFileName = ".manual-diagnostics.lock";
inline constexpr int kLockAttempts = 200;
inline constexpr std::chrono::milliseconds kLockRetry{25};

// The roaming copy's path ("config directory unavailable" without that folder).
Result<platform::Path> manual_diagnostics_session_path();

// The environment path (when set), the roaming path, the common path (when the
// system names that folder), each once.
Result<std::vector<platform::Path>> manual_diagnostic_session_paths();

// The primary path with its file name replaced by the lock file's. The roaming
// path must resolve, also when the variable names another primary path.
Result<platform::Path> manual_diagnostics_lock_path();

// The lock parent folder and its ancestors created.
Result<void> ensure_parent_directory(const platform::Path& path);

// The folder of the common copy, made private before a copy is written into
// it: every account of the machine may read below the common application
// data, and the session holds what callers recorded. A protected DACL allowing
// everything to SYSTEM, Administrators and this user only, handed down to the
// files made in it; given only when the folder's differs, then read back
// ("manual diagnostics common folder is not private: <path>" or the failing
// call's text).
inline constexpr const char* kCommonFolderNotPrivate = "manual diagnostics common folder is not private: ";
Result<void> make_common_session_folder_private(const platform::Path& folder);

// The lock file's first byte taken: 200 attempts 25 ms apart on `sleeper`,
// retrying only while another holder has it. Closing what it gives releases it.
Result<platform::FileLock> lock_manual_diagnostics_transaction(const platform::Path& lock_path,
                                                               Sleeper& sleeper = real_sleeper());

}  // namespace pyrrox::manual_diagnostics
