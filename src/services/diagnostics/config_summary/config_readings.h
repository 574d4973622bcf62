// How the configuration summaries read a member of a configuration value:
// exact keys, only in objects, a member of another kind than the one wanted
// read as null, false or absent. None fails or changes its input.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_config_summary {

// The member itself, borrowed; a null value when it is absent.
const json::Value& member_ref(const json::Value& object, std::string_view key);
// The member's text when it is a string (the empty one too), else null.
json::Value string_or_null(const json::Value& object, std::string_view key);
// The member when it is an integer from 0 to 2^64 - 1, else null (never a
// float such as 1080.0, a negative number or digits in a string).
json::Value unsigned_or_null(const json::Value& object, std::string_view key);
// A copy of the member whatever its kind; null when it is absent.
json::Value copy_or_null(const json::Value& object, std::string_view key);
// The member when it is a boolean, else null.
json::Value flag_or_null(const json::Value& object, std::string_view key);
// Whether the member exists, whatever its value (null too).
bool has_member(const json::Value& object, std::string_view key);
// Whether the member exists with a value other than null.
bool has_non_null_member(const json::Value& object, std::string_view key);
// Whether the member is a string that is not empty once Unicode white space
// is trimmed at both ends.
bool has_text(const json::Value& object, std::string_view key);
// The member when it is a boolean, else `fallback`.
bool bool_or(const json::Value& object, std::string_view key, bool fallback);
// The member when it is an integer from 0 to 2^64 - 1, else 0.
std::uint64_t count_or_zero(const json::Value& object, std::string_view key);

}  // namespace pyrrox::diagnostic_config_summary
