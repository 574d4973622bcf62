// `run`: start every listener, serve until SIGTERM or SIGINT, then close.
#pragma once

#include <chrono>

#include "config.h"

namespace pyrrox::kernel {

struct RunOptions {
    bool color = true;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The process's exit code: 0 after a signal, 1 after a start failure (its
// FATAL line already written).
int run_kernel(const Config& config, const RunOptions& options);

}  // namespace pyrrox::kernel
