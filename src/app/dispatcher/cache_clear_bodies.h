// The bodies of the cache-clear commands: the native question the page asks
// before a clear, and the start of the operation.
#pragma once

#include "app/dispatcher/command_table.h"
#include "services/cache_clear/operation/cache_clear_app.h"

namespace pyrrox::app::dispatcher {

// The application as a cache-clear operation takes it: the shell and the
// managed `SessionState` and `KernelProcessState`.
cache_clear_operation::CacheClearApp cache_clear_app_of(commands::AppHandle& app);

// Starts an operation from `source` (absent or null: "settings"), clearing
// program routing when `clearProgramRouting` is true; the progress as JSON.
Result<std::string> clear_cache_and_relaunch_body(CommandCall& call);

// The question on the blocking pool, owned by the main window, `AlsoClear`
// the default exactly when `clearProgramRouting` is true: true (AlsoClear),
// false (Keep) or null (Cancelled); a dialog or job that fails:
// "cache_clear_choice_unavailable".
Result<std::string> choose_cache_clear_options_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
