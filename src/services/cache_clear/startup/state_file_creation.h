// A new state file made where none exists, for the start-up that rebuilds a
// lost one: the text written to a temporary file of its own in the same
// folder, flushed, and moved to the state path without replacing anything, so
// two processes recreating a missing state file cannot overwrite each other.
#pragma once

#include <string_view>

#include "platform/files.h"
#include "vocabulary/error_code.h"
#include "vocabulary/result.h"

namespace pyrrox::cache_clear_startup {

inline constexpr ErrorCode kStateCreateFailed{"cache_clear_state_create_failed"};

// The folder is the path's parent (none: "cache_clear_state_directory_failed";
// a relative one is taken from the current directory). A file already at the
// path: "cache_clear_state_concurrent_change", that file untouched; any other
// failure "cache_clear_state_create_failed". The temporary file never stays.
Result<void> create_cache_clear_state_file(const platform::Path& state_path, std::string_view text);

}  // namespace pyrrox::cache_clear_startup
