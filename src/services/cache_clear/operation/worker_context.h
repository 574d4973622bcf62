// What every step of a cache-clear worker is lent: where the store and the
// profile folders live and who the user is, the resource folder beside the
// executable, the desktop shell (web views, the startup report, the restart)
// and the two managed states the steps change.
#pragma once

#include <memory>

#include "platform/desktop_shell.h"
#include "platform/files.h"
#include "services/account/session_store/session_state.h"
#include "services/cache_clear/progress/cache_clear_progress.h"
#include "services/cache_clear/store/cache_clear_store.h"
#include "services/kernel/kernel_process/kernel_process_state.h"

namespace pyrrox::cache_clear_operation {

inline constexpr std::string_view kMetadataFailed = "metadata_failed";
inline constexpr std::string_view kResourcesUnavailable = "resources_unavailable";

struct CacheClearWorkerContext {
    cache_clear::CacheClearEnvironment environment;
    platform::Path resource_folder;
    platform::DesktopShell& app;
    std::shared_ptr<session_store::SessionState> session;
    std::shared_ptr<kernel_process::KernelProcessState> kernel;
};

// The environment ("metadata_failed" with its code as detail), then the
// resource folder of the running executable ("resources_unavailable" with the
// resolver's text), then the context over the shell and the two states.
cache_clear_progress::CacheClearResult<CacheClearWorkerContext> build_cache_clear_worker_context(
    platform::DesktopShell& app, std::shared_ptr<session_store::SessionState> session,
    std::shared_ptr<kernel_process::KernelProcessState> kernel);

}  // namespace pyrrox::cache_clear_operation
