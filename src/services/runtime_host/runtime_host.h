#pragma once

#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// The elevated runtime host role; reads its own command line.
Result<void> run_runtime_host();

}  // namespace pyrrox::runtime_host
