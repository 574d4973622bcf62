// The current process: identity, command line, environment, exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::platform {

std::uint32_t current_process_id();
Result<Path> current_executable_path();
// The operating system's final path of a file (links resolved).
Result<Path> final_path(const Path& path);
// The process's own command line, program path first, as the system received it.
Result<std::vector<std::string>> process_command_line();
std::optional<std::string> environment_variable(const std::string& name);
[[noreturn]] void exit_process(int code);

// Puts the null device on each of the standard input, output and error that
// the process was started without, so that the first files it opens never
// take those numbers (a document printed on standard output would land in
// them). Every role calls it before anything else.
void fill_closed_standard_streams();

}  // namespace pyrrox::platform
