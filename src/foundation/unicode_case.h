// Full Unicode lowercasing (not just ASCII), for keys that must compare equal
// whatever the case the system reported a path in.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox {

std::string to_lower_full(std::string_view utf8);

}  // namespace pyrrox
