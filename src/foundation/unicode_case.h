// Full Unicode lowercasing (not just ASCII), for keys that must compare equal
// whatever the case the system reported a path in.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox {

std::string to_lower_full(std::string_view utf8);

// Whether every character of the UTF-8 text is a letter or a digit of any
// script (alphabetic or numeric) or one of the ASCII `extras`; false for text
// that is not UTF-8.
bool is_alphanumeric_or(std::string_view utf8, std::string_view extras);

}  // namespace pyrrox
