// UTF-8 <-> UTF-16 conversion for texts that cross a Windows-shaped interface.
// Invalid input is replaced by U+FFFD, as the Windows text conversions do.
#pragma once

#include <string>
#include <string_view>

namespace pyrrox::utf16 {

bool is_valid_utf8(std::string_view text);
std::u16string from_utf8(std::string_view text);
std::string to_utf8(std::u16string_view text);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Whether every unit pairs up into scalar values (no lone surrogate).
bool is_valid_utf16(std::u16string_view text);

}  // namespace pyrrox::utf16
