// The user's request rules: patterns that steer only the client's own service
// requests (direct, through the proxy, or blocked). They are matched as text
// and never reach the kernel configuration, a path or a command line, so they
// are kept exactly as the page sent them.
#pragma once

#include <string>

#include "vocabulary/result.h"

namespace pyrrox::commands::settings {

// The stored rules as a JSON array in stored order, or the settings load's text.
Result<std::string> get_request_rules();

}  // namespace pyrrox::commands::settings
