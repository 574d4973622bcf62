// One of the user's runtime host mutexes held for as long as a guard lives:
// the guard's end releases it. The owner's and the launcher's way to hold one.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::runtime_host {

// Waits up to `timeout`; a null guard when the time ran out (nothing held).
Result<std::shared_ptr<void>> hold_runtime_host_mutex(std::string_view logical_name, std::chrono::milliseconds timeout,
                                                      std::string_view label);

}  // namespace pyrrox::runtime_host
