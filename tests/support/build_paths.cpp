/*
 * Turns the paths the build passes in as macros into functions, and joins helper names and the
 * screenshot folder onto them; nothing here checks that a path exists.
 */
#include "support/build_paths.h"

namespace pyrrox::testing {

std::filesystem::path build_dir() { return PYRROX_BUILD_DIR; }
std::filesystem::path source_dir() { return PYRROX_SOURCE_DIR; }
std::string built_kernel_executable() { return PYRROX_KERNEL_EXECUTABLE; }
std::string pyrrox_executable() { return PYRROX_EXECUTABLE; }
std::string pyrrox_sim_executable() { return PYRROX_SIM_EXECUTABLE; }
std::string helper_executable(const std::string& name) { return std::string(PYRROX_TEST_HELPER_DIR) + "/" + name; }
std::filesystem::path screenshot_dir() { return build_dir() / "test-screenshots"; }

}  // namespace pyrrox::testing
