// The elevated relaunch of a normal start: the same executable again through the
// shell's "runas" verb, with the user's arguments minus the internal switches and
// the test switches (`--test-automation`, `--test-setting <name>=<value>`); a
// start with a deep link passes on that link alone (app/deep_link_command_line.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/windows_command_line.h"
#include "platform/child_process.h"
#include "vocabulary/result.h"

namespace pyrrox::app {

// The arguments after the program path that a relaunch passes on.
std::vector<std::string> forwarded_relaunch_arguments(const std::vector<std::string>& command_line);
std::vector<std::string> forwarded_relaunch_arguments();

// Starts the current executable elevated; the caller ends its own process on
// success. Failure: "ShellExecuteW runas failed code=<n>" with the shell's
// result as its OS code (5: also a declined prompt), or the system's text when
// the executable's path is unknown.
Result<void> relaunch_elevated();

}  // namespace pyrrox::app
