// How a command reads its arguments from the page's payload: each argument by
// its key and kind, every failure worded "invalid args `{key}` for command
// `{command}`: {reason}". Arguments are untrusted: a text over 1 MiB or an
// array over 65,536 elements anywhere in an argument's value fails with the
// reason "value too large".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/json/value.h"
#include "platform/desktop_shell.h"
#include "vocabulary/result.h"

namespace pyrrox::app::dispatcher {

inline constexpr std::size_t kMaxArgumentTextBytes = 1024 * 1024;
inline constexpr std::size_t kMaxArgumentArrayElements = 65'536;

enum class ArgKind {
    text,
    optional_text,
    boolean,
    optional_boolean,
    u64,             // a non-negative integer: negative is an invalid value, a fraction a wrong type
    optional_u64,
    number,          // any JSON number, as a 64-bit float
    text_list,
    record,          // a named record, read by its reader
    optional_record,
    optional_name,   // an enumerated name; absent or null: the command's default, or none
};

// A record's or a name's reader: the value as read, or the reader's own text.
using ValueReader = Result<json::Value> (*)(const json::Value&);

struct ArgSpec {
    std::string_view key;
    ArgKind kind = ArgKind::text;
    // Records and names: the type's name, and its reader. A record without a
    // reader (none in the table) would take any value present as it is.
    std::string_view type_name = {};
    ValueReader reader = nullptr;
    std::string_view default_name = {};  // optional names; empty: none
};

// An argument as read: none (an optional one absent or null), a text (a name
// too), a boolean, an unsigned integer, a number, a list of texts, or a
// record's value.
using ArgValue =
    std::variant<std::monostate, std::string, bool, std::uint64_t, double, std::vector<std::string>, json::Value>;

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// Reads one argument. A payload that is not an object has no keys: a required
// argument is missing there, an optional one none. A raw byte payload fails
// every argument, optional ones too.
Result<ArgValue> read_argument(std::string_view command, const ArgSpec& spec, const platform::InvokePayload& payload);

// A command whose arguments are all optional takes an object (its keys) or
// null (none given); any other JSON payload is refused before an argument is
// read, so that a string, a number or an array is never taken for "no
// arguments": "invalid args `{first key}` for command `{command}`: payload must
// be an object or null: type={string|number|boolean|array}". Commands with a
// required argument refuse such a payload by that argument (missing key), and
// commands without arguments ignore the payload.
Result<void> check_optional_arguments_payload(std::string_view command, std::span<const ArgSpec> args,
                                              const platform::InvokePayload& payload);

// Whether a value holds a text or an array past the caps, at any depth.
bool value_too_large(const json::Value& value);

}  // namespace pyrrox::app::dispatcher
