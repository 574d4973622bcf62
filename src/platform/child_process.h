// Starting other programs as real child processes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vocabulary/result.h"
#include "platform/files.h"

namespace pyrrox::platform {

struct LaunchRequest {
    Path executable;
    std::vector<std::string> arguments;  // after the program path
    // Variables set (or replaced) in the child's environment; the rest is inherited.
    std::vector<std::pair<std::string, std::string>> environment;
};

// Starts the program and does not wait; the child is not left as this process's
// zombie. Gives the child's process id. A program that cannot be executed is a
// failure carrying the system's error.
Result<std::uint32_t> launch_detached(const LaunchRequest& request);

// Starts the program and waits for it; gives its exit code (128 + signal number
// when a signal ended it).
Result<int> launch_and_wait(const LaunchRequest& request);

}  // namespace pyrrox::platform
