// The operating system's random source.
#pragma once

#include <string>

#include "vocabulary/result.h"

namespace pyrrox::platform {

Result<std::string> random_bytes(std::size_t count);
Result<std::string> random_hex(std::size_t byte_count);

}  // namespace pyrrox::platform
