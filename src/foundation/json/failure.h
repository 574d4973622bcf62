// Reader failures. Every reader of the system words its failures alike, whether
// it reads a parsed value or JSON text; a text reader adds where the fault is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "vocabulary/result.h"

namespace pyrrox::json {

struct Position {
    std::size_t line = 1;    // from 1
    std::size_t column = 0;  // bytes from the start of the line
};

struct ReadFailure {
    std::string message;
    std::optional<Position> position;

    // The message, with " at line L column C" when the fault has a position.
    std::string text() const;
    Error to_error() const { return fail(text()); }
};

template <class T>
using Read = Result<T, ReadFailure>;

inline ReadFailure read_failure(std::string message) { return ReadFailure{std::move(message), std::nullopt}; }

// What was found where something else was expected.
struct Found {
    enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Sequence, Map } kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;
    std::string string_value;

    static Found null() { return {}; }
    static Found of_bool(bool b) { Found f; f.kind = Kind::Boolean; f.boolean = b; return f; }
    static Found of_unsigned(std::uint64_t n) { Found f; f.kind = Kind::Unsigned; f.unsigned_value = n; return f; }
    static Found of_signed(std::int64_t n) { Found f; f.kind = Kind::Signed; f.signed_value = n; return f; }
    static Found of_float(double x) { Found f; f.kind = Kind::Float; f.float_value = x; return f; }
    static Found of_string(std::string_view s) { Found f; f.kind = Kind::String; f.string_value = s; return f; }
    static Found sequence() { Found f; f.kind = Kind::Sequence; return f; }
    static Found map() { Found f; f.kind = Kind::Map; return f; }
    static Found of(const Value& value);

    // "null", "boolean `true`", "integer `5`", "floating point `1.5`",
    // "string \"x\"", "sequence", "map".
    std::string describe() const;
};

ReadFailure invalid_type(const Found& found, std::string_view expected);
ReadFailure invalid_value(const Found& found, std::string_view expected);
ReadFailure invalid_length(std::size_t length, std::string_view expected);
ReadFailure missing_field(std::string_view key);
ReadFailure duplicate_field(std::string_view key);
// "unknown field `x`, expected ..." with the record's keys in table order.
ReadFailure unknown_field(std::string_view key, std::span<const std::string_view> keys);
ReadFailure unknown_variant(std::string_view name, std::span<const std::string_view> names);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);

}  // namespace pyrrox::json

namespace pyrrox::json {
inline Read<void> success_read() { return {}; }
}  // namespace pyrrox::json
