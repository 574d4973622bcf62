// The process's standard output, for the modes that answer on it. A process
// started with no standard output at all discards the text: that counts as
// written. A failing write or flush is the system's failure.
#pragma once

#include <string_view>

#include "vocabulary/result.h"

namespace pyrrox::platform {

Result<void> write_standard_output(std::string_view text);
Result<void> flush_standard_output();

}  // namespace pyrrox::platform
