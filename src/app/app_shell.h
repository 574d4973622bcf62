#pragma once

#include "vocabulary/result.h"

namespace pyrrox::app {

// The GUI role. Installs the crash-report hook as "gui" first. The desktop shell
// ends the process itself; a failure to start it is returned.
Result<void> run_app();

}  // namespace pyrrox::app
