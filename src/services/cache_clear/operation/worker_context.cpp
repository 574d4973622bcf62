/*
 * Gathers what the worker's steps share, stopping at the first lookup that fails, so the error
 * code tells which one it was.
 */
#include "services/cache_clear/operation/worker_context.h"

#include "services/kernel/resource_folder/resource_folder.h"

namespace pyrrox::cache_clear_operation {

using cache_clear_progress::cache_clear_error;

cache_clear_progress::CacheClearResult<CacheClearWorkerContext> build_cache_clear_worker_context(
    platform::DesktopShell& app, std::shared_ptr<session_store::SessionState> session,
    std::shared_ptr<kernel_process::KernelProcessState> kernel) {
    auto environment = cache_clear::resolve_cache_clear_environment();
    if (!environment) return cache_clear_error(kMetadataFailed, environment.error());
    auto resources = resource_folder::resolve_resource_binaries_dir(std::nullopt);
    if (!resources) return cache_clear_error(kResourcesUnavailable, resources.error());
    // The shell is held by reference and must outlive the context, while the two states are shared
    // and stay alive with it.
    return CacheClearWorkerContext{std::move(environment).value(), std::move(resources).value(), app,
                                   std::move(session), std::move(kernel)};
}

}  // namespace pyrrox::cache_clear_operation
