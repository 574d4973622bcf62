// How a Windows program splits the parameter text of its command line into
// arguments (the rules of CommandLineToArgvW and the C runtime).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::platform::sim {

std::vector<std::string> split_windows_parameters(std::string_view parameters);
std::vector<std::u16string> split_windows_parameters(std::u16string_view parameters);

}  // namespace pyrrox::platform::sim
