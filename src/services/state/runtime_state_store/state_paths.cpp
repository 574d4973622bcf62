#include "services/state/runtime_state_store/state_paths.h"

#include "foundation/app_paths.h"

namespace pyrrox::runtime_state_store {

RuntimeStatePaths runtime_state_paths_in(const Path& dir) {
    return RuntimeStatePaths{
        .dir = dir,
        .intent = dir / app_paths::kRuntimeIntentFileName,
        .snapshot = dir / app_paths::kRuntimeSnapshotFileName,
        .legacy = dir / "runtime-state.json",
        .lock = dir / ".runtime-state.lock",
    };
}

Result<RuntimeStatePaths> runtime_state_paths(bool create_folder) {
    // By definition the state lives beside the kernel configuration.
    auto config = app_paths::kernel_config_file(create_folder);
    if (!config) return config.failure();
    if (!config->has_parent_path()) return fail("sing-box config parent directory unavailable");
    return runtime_state_paths_in(config->parent_path());
}

Result<void> create_runtime_state_dir(const RuntimeStatePaths& paths) {
    if (auto created = platform::create_directories(paths.dir); !created) {
        return fail(created.failure().code,
                    "create runtime state directory failed (" + paths.dir.string() + "): " + created.error(),
                    created.failure().os_code);
    }
    return success();
}

}  // namespace pyrrox::runtime_state_store
