#pragma once

#include <string>
#include <vector>

#include "vocabulary/result.h"

namespace pyrrox::diagnostic_cli {

// The diagnostic command-line mode, given the whole command line.
Result<void> run_diagnostic_cli(const std::vector<std::string>& args);

}  // namespace pyrrox::diagnostic_cli
