// UTF-8 <-> UTF-16 conversion for texts that cross a Windows-shaped interface.
// Invalid input is replaced by U+FFFD, as the Windows text conversions do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pyrrox::utf16 {

bool is_valid_utf8(std::string_view text);
// The first fault of a text that is not UTF-8, in the decoder's words:
// "invalid utf-8 sequence of <n> bytes from index <i>" (n bytes that cannot
// begin or continue a character) or "incomplete utf-8 byte sequence from index
// <i>" (the text ends inside a character). Nothing for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view text);
// The length of the valid UTF-8 sequence that begins at `at` (1 to 4), or 0
// where none does.
std::size_t utf8_sequence_length(std::string_view text, std::size_t at);
std::u16string from_utf8(std::string_view text);
std::string to_utf8(std::u16string_view text);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-16LE bytes of a UTF-8 text, as the registry stores texts, with the
// terminating zero unit when asked.
std::string to_utf16le_bytes(std::string_view utf8, bool terminated);

// The text of UTF-16LE bytes, as a secret blob of a Windows credential holds
// one: lone surrogates and a final odd byte each become U+FFFD.
std::string from_utf16le_bytes_lossy(std::string_view bytes);

// Whether every unit pairs up into scalar values (no lone surrogate).
bool is_valid_utf16(std::u16string_view text);

}  // namespace pyrrox::utf16
