// Where the runtime state lives: the folder of the kernel configuration, with
// the intent, the snapshot, the legacy single-file state of earlier builds and
// the lock file that serialises every reader and writer across processes.
#pragma once

#include <cstdint>

#include "platform/files.h"
#include "vocabulary/result.h"

namespace pyrrox::runtime_state_store {

using platform::Path;

// What any reader takes of runtime-intent.json at most.
inline constexpr std::uint64_t kRuntimeIntentCap = 1ull << 20;

struct RuntimeStatePaths {
    Path dir;
    Path intent;    // runtime-intent.json
    Path snapshot;  // runtime-snapshot.json
    Path legacy;    // runtime-state.json
    Path lock;      // .runtime-state.lock
};

// The paths inside a given runtime state directory.
RuntimeStatePaths runtime_state_paths_in(const Path& dir);

// The paths of this user's runtime state: the directory of sing-box-config.json
// in the kernel data folder (which is created when missing, unless
// `create_folder` is false).
Result<RuntimeStatePaths> runtime_state_paths(bool create_folder = true);

// Creates the runtime state directory with its parents.
Result<void> create_runtime_state_dir(const RuntimeStatePaths& paths);

}  // namespace pyrrox::runtime_state_store
