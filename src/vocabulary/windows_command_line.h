// Building a Windows command line from separate arguments, so that the
// receiving process's rules (CommandLineToArgvW, the C runtime) give each
// argument back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pyrrox {

// One argument quoted so that the Windows command-line rules give it back
// unchanged; the arguments joined with single spaces.
std::string quote_windows_argument(std::string_view argument);
std::string join_windows_arguments(const std::vector<std::string>& arguments);

}  // namespace pyrrox
