#pragma once

#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::network_recovery {

// The elevated process modes (network recovery, installer maintenance, the
// cache-clear child), given the whole command line, program path first.
Result<void> run_elevated_process_mode(const std::vector<std::string>& args);

}  // namespace pyrrox::network_recovery
