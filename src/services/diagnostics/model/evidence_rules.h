// The rules by which the evidence normalisers build each output field from the
// value under one input key: the JSON value to write, null (or false) when the
// input does not give one.
#pragma once

#include <string_view>

#include "foundation/json/value.h"
#include "services/diagnostics/model/json_readers.h"

namespace pyrrox::diagnostic_model {

// The boolean, or null.
json::Value evidence_bool_or_null(const json::Value& value, std::string_view key);
// The boolean, or false.
json::Value evidence_bool_or_false(const json::Value& value, std::string_view key);
// One of the listed words, or null.
json::Value evidence_status_word(const json::Value& value, std::string_view key, Keys allowed);
// An unsigned integer value as a number, or null (a negative or fractional
// number, a string of digits and a boolean give null).
json::Value evidence_unsigned(const json::Value& value, std::string_view key);
// As evidence_unsigned, but null from 2^32 on.
json::Value evidence_index32(const json::Value& value, std::string_view key);
// The canonical timestamp, or null.
json::Value evidence_timestamp(const json::Value& value, std::string_view key);
// Whether the key holds a string (the empty string counts).
json::Value evidence_string_presence(const json::Value& value, std::string_view key);
// Whether the key holds a string of at least one character.
json::Value evidence_text_presence(const json::Value& value, std::string_view key);

}  // namespace pyrrox::diagnostic_model
