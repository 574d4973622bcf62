// Where the tests find the built programs and the checked-in fixtures. Only
// build_paths.cpp knows the build's folders, so every other test file compiles
// to the same object in any checkout (a shared compiler cache serves them all).
#pragma once

#include <filesystem>
#include <string>

namespace pyrrox::testing {

// The build folder: pyrrox, pyrrox-sim and the tools are built into it, the
// resource folder is its binaries/.
std::filesystem::path build_dir();
// The checkout the build was configured from (fixtures live under tests/).
std::filesystem::path source_dir();
// The stand-in kernel as the build wrote it into build_dir()/binaries.
std::string built_kernel_executable();

std::string pyrrox_executable();
std::string pyrrox_sim_executable();
// A small program of tests/helpers/ (built beside the test executables).
std::string helper_executable(const std::string& name);
// Where the real-window tests keep a screenshot of every failure.
std::filesystem::path screenshot_dir();

}  // namespace pyrrox::testing
