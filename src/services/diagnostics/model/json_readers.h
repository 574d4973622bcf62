// The tolerant readers every section builder and normaliser reads free
// diagnostic JSON through. None fails, throws or changes its input, whatever
// the value's kind, depth or size: a wrong shape gives an empty list, 0, none
// or the stated default. Keys are compared exactly; alternative spellings
// (`InterfaceIndex`, `interfaceIndex`) are tried in the order the caller lists
// them, a key holding a value of another kind (null included) passed over.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_model {

using Keys = std::initializer_list<std::string_view>;

// 2^62 - 1: a metric part that is missing.
inline constexpr std::uint64_t kDefaultMetricPart = 4611686018427387903ULL;

// An unsigned integer value: an integer number that is not negative, also one
// held signed (as a value built from a signed integer is); never a float
// (5.0), a string of digits or a boolean.
std::optional<std::uint64_t> unsigned_integer_value(const json::Value& value);

// The elements of an array; a copy of an object as the one item; nothing else.
std::vector<json::Value> collect_json_items(const json::Value& value);
// The same items borrowed, for a reader that keeps none of them: valid while
// `value` lives unchanged.
std::span<const json::Value> json_items(const json::Value& value);
// How many items collect_json_items gives for the member `key` of an object.
std::uint64_t count_json_items_at(const json::Value& value, std::string_view key);

// The first of `keys` whose member is a string (the empty string counts).
std::optional<std::string> first_string_field(const json::Value& value, Keys keys);
// The first of `keys` whose member is an unsigned integer value.
std::optional<std::uint64_t> read_unsigned_field(const json::Value& value, Keys keys);
// The first of `keys` whose member is a boolean.
std::optional<bool> read_bool_field(const json::Value& value, Keys keys);

// A route row's effective metric: `RouteMetric` (else `routeMetric`) plus
// `InterfaceMetric` (else `interfaceMetric`), each missing part the default,
// the sum stopping at the largest u64.
std::uint64_t read_route_metric(const json::Value& row);

// The string under `key` when it is "sha256:" and 64 hexadecimal digits of
// either case, unchanged.
std::optional<std::string> read_sha256_tag(const json::Value& value, std::string_view key);

// {"observationLimited": true, "reason": "unsupported_collection_type",
// "redacted": true}, in place of a value of a kind the rule does not take.
json::Value unsupported_collection_placeholder();

// The string under `key` when it is exactly one of `allowed` (case counts).
std::optional<std::string> read_allowed_string(const json::Value& value, std::string_view key, Keys allowed);

// The RFC 3339 date-time under `key` in its canonical form: "T", the offset it
// was written in ("+00:00" for "Z"), 3, 6 or 9 fraction digits only when the
// fraction is not zero.
std::optional<std::string> read_rfc3339_field(const json::Value& value, std::string_view key);

}  // namespace pyrrox::diagnostic_model
