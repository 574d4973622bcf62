// The bodies of the cache-clear commands: the native question the page asks
// before a clear, and the start of the operation.
#pragma once

#include "app/dispatcher/command_table.h"

namespace pyrrox::app::dispatcher {

// The question on the blocking pool, owned by the main window, `AlsoClear`
// the default exactly when `clearProgramRouting` is true: true (AlsoClear),
// false (Keep) or null (Cancelled); a dialog or job that fails:
// "cache_clear_choice_unavailable".
Result<std::string> choose_cache_clear_options_body(CommandCall& call);

}  // namespace pyrrox::app::dispatcher
