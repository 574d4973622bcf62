// What every plain-text report writes its stored texts and JSON values with:
// a stored text on its own line whatever it holds, a JSON value as indented
// pretty lines, and the two-decimal rounding of report numbers.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::manual_diagnostics {

// A stored text on one line: every line break inside it (LF, CR, CR LF,
// U+0085, U+2028, U+2029) and every other control character (tab, the rest
// of C0, DEL, C1) written as an escape ("\n", "\r", "\t", "\u001b",
// "\u2028", ...), so no outside text can make a line of the report.
void append_stored_text(std::string& out, std::string_view text);

// `text` with each U+0085, U+2028 and U+2029 written as its JSON escape
// ("\u0085", "\u2028", "\u2029"): for JSON text, whose strings read back the
// same, so that no viewer breaks a line there.
std::string escape_unicode_line_breaks(std::string_view text);

// `value` as pretty JSON (two blanks a level, members in byte order), each
// line after `indent` and ended by a line feed, one carriage return before a
// line feed dropped. A value that cannot be printed writes `fallback` the
// same way, or nothing when `fallback` is empty.
void append_json_lines(std::string& out, const json::Value& value, std::string_view indent,
                       std::string_view fallback = "{}");

// A copy with every floating number v as round(v × 100) / 100, halves away
// from zero, or v itself when that is not finite; integers, and everything
// else, as they are.
json::Value round_json_floats(const json::Value& value);
void round_json_floats_in_place(json::Value& value);

}  // namespace pyrrox::manual_diagnostics
