// The session store tombstone: a marker file that a change touching several
// credential entries writes before its first credential operation and removes
// after its last one succeeded. While it exists the stored session counts as
// absent, so a change cut short can never bring back a stale or half-replaced
// session. Only its existence counts; its content is never read.
#pragma once

#include <string_view>

#include "foundation/clock.h"
#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::session_store {

inline constexpr ErrorCode kSessionTombstoneUnobservable("session_tombstone_unobservable");

// The operations that write the marker.
inline constexpr std::string_view kTombstoneLogout = "logout";
inline constexpr std::string_view kTombstoneSessionCommit = "sessionCommit";
inline constexpr std::string_view kTombstoneCacheClear = "cacheClear";

// %APPDATA%\pyrrox-desktop\session-store-tombstone.json; "config directory not
// available" when the roaming folder cannot be told. Creates nothing.
Result<platform::Path> session_tombstone_path();

// Writes the marker through the atomic writer (the folder created when
// missing, an existing marker replaced): schemaVersion 1, the operation and
// the time of writing (100 ns resolution) in two-space layout with one final
// line feed. The writer's failure text is returned unchanged.
Result<void> write_session_tombstone(const platform::Path& path, std::string_view operation,
                                     const Clock& clock = system_clock());

// Deletes the marker; a missing one counts as removed. Otherwise "remove
// session tombstone failed (<path>): <system text>".
Result<void> remove_session_tombstone(const platform::Path& path);

// Whether anything is at the path, a link or a dangling link included (never
// followed). Any answer but "present" or "not found" fails with
// "session_tombstone_unobservable".
Result<bool> session_tombstone_present(const platform::Path& path);

// "session operation epoch exhausted": the epoch is at 2^64 - 1 and never wraps.
Error session_epoch_exhausted_error();

}  // namespace pyrrox::session_store
