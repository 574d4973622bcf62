// What every plain-text report writes its stored texts and JSON values with:
// a stored text on its own line whatever it holds, a JSON value as indented
// pretty lines, and the two-decimal rounding of report numbers.
#pragma once

#include <string>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::manual_diagnostics {

// A stored text as written: a line break inside it (CR LF, CR or LF) goes on
// on a line indented by four blanks, so no outside text can forge a line of
// the report.
void append_stored_text(std::string& out, std::string_view text);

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
