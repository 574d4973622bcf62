// The process entry: picks this process's role from its command line, elevates
// a normal start, and hands over to the role.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::app {

// Exit code of a failed installer maintenance, by the reason text of its code
// ("installer_maintenance_timed_out" gives 44; what the table lacks gives 1).
int installer_maintenance_exit_code(std::string_view reason);
// The same decided on a failure's code; its message is never read.
int installer_maintenance_exit_code(const Error& failure);

// Chooses and runs the role for `command_line` (program path first); gives the
// process exit code.
int run_process_entry(const std::vector<std::string>& command_line);

// Reads the process's own command line, runs the role, ends the process.
[[noreturn]] void process_entry();

}  // namespace pyrrox::app
