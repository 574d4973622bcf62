// The process entry: picks this process's role from its command line, elevates
// a normal start, and hands over to the role.
#pragma once

#include <string>
#include <vector>

namespace pyrrox::app {

// Exit code of a failed installer maintenance, by its failure text.
int installer_maintenance_exit_code(const std::string& failure);

// Chooses and runs the role for `command_line` (program path first); gives the
// process exit code.
int run_process_entry(const std::vector<std::string>& command_line);

// Reads the process's own command line, runs the role, ends the process.
[[noreturn]] void process_entry();

}  // namespace pyrrox::app
