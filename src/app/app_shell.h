#pragma once

#include "vocabulary/result.h"

namespace pyrrox::app {

// The GUI role. Installs the crash-report hook as "gui" first. The desktop shell
// ends the process itself; a failure to start it is returned.
Result<void> run_app();

// Whether this build has the GUI role. Until it does, `run_app` only says so
// and fails at once, and a non-elevated start waits for its elevated copy to
// have said it (a terminal then shows the words before its prompt).
inline constexpr bool kGuiRoleBuilt = false;

}  // namespace pyrrox::app
