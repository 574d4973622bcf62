/*
 * Builds the wording of reader failures. `Found` captures what a value turned out to be,
 * `describe` puts it into words, and the functions below join that with what was expected. They
 * leave the position unset; `text` appends one only if it has been filled in since.
 */
#include "foundation/json/failure.h"

#include "foundation/json/float_format.h"
#include "vocabulary/text.h"

namespace pyrrox::json {

using text::debug_quoted;

std::string ReadFailure::text() const {
    if (!position) return message;
    return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

// Sorts a parsed value into the kinds used by failure texts. Strings are copied into the result,
// so it does not depend on `value` afterwards.
Found Found::of(const Value& value) {
    switch (value.type()) {
        case Value::value_t::boolean: return of_bool(value.get<bool>());
        case Value::value_t::number_unsigned: return of_unsigned(value.get<std::uint64_t>());
        case Value::value_t::number_integer: {
            // A value built in code may hold a non-negative number as signed.
            auto n = value.get<std::int64_t>();
            // Makes 5 the same kind whether it is held signed or unsigned; only negative numbers
            // become `Signed`.
            return n >= 0 ? of_unsigned(static_cast<std::uint64_t>(n)) : of_signed(n);
        }
        case Value::value_t::number_float: return of_float(value.get<double>());
        case Value::value_t::string: return of_string(value.get_ref<const std::string&>());
        case Value::value_t::array: return sequence();
        case Value::value_t::object: return map();
        // Null and any value type not listed above are reported as null.
        default: return null();
    }
}

std::string Found::describe() const {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Boolean: return boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned: return "integer `" + std::to_string(unsigned_value) + "`";
        case Kind::Signed: return "integer `" + std::to_string(signed_value) + "`";
        case Kind::Float: return "floating point `" + format_float(float_value) + "`";
        // The string goes through `debug_quoted`, while the other scalars are set between
        // backquotes here.
        case Kind::String: return "string " + debug_quoted(string_value);
        case Kind::Sequence: return "sequence";
        case Kind::Map: return "map";
    }
    // Reached only if `kind` holds a number outside the enumeration.
    return "null";
}

// For the number 5 where text was wanted: "invalid type: integer `5`, expected a string".
ReadFailure invalid_type(const Found& found, std::string_view expected) {
    return read_failure("invalid type: " + found.describe() + ", expected " + std::string(expected));
}

// For a value of the right type but outside what is allowed, such as a negative number for an
// unsigned field.
ReadFailure invalid_value(const Found& found, std::string_view expected) {
    return read_failure("invalid value: " + found.describe() + ", expected " + std::string(expected));
}

ReadFailure invalid_length(std::size_t length, std::string_view expected) {
    return read_failure("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

ReadFailure missing_field(std::string_view key) { return read_failure("missing field `" + std::string(key) + "`"); }

ReadFailure duplicate_field(std::string_view key) { return read_failure("duplicate field `" + std::string(key) + "`"); }

// The order of `names` is kept, and the wording changes at zero, one, two and more names.
std::string expected_names(std::span<const std::string_view> names) {
    if (names.empty()) return "there are no variants";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

ReadFailure unknown_field(std::string_view key, std::span<const std::string_view> keys) {
    // Handled apart because the empty wording of `expected_names` speaks of variants, not fields.
    if (keys.empty()) return read_failure("unknown field `" + std::string(key) + "`, there are no fields");
    return read_failure("unknown field `" + std::string(key) + "`, expected " + expected_names(keys));
}

ReadFailure unknown_variant(std::string_view name, std::span<const std::string_view> names) {
    return read_failure("unknown variant `" + std::string(name) + "`, expected " + expected_names(names));
}

}  // namespace pyrrox::json
