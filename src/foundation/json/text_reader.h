// The reading state of one JSON text: the bytes, the position, the nesting
// allowance and a scratch buffer for unescaped strings. Record, list and
// enumeration readers walk the text with it in one pass; the value parser
// builds a Value with it. Failures carry the line and column where the reader
// stood when it found the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/failure.h"

namespace pyrrox::json {

namespace syntax {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace syntax

// A number as read: integers keep their 64-bit form, everything else is a double.
struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;

    Found found() const;
};

class TextReader {
public:
    static constexpr int kNestingAllowance = 128;

    explicit TextReader(std::string_view text) : text_(text) {}

    // Skips white space (space, tab, line feed, carriage return) and peeks.
    std::optional<unsigned char> parse_whitespace();
    std::optional<unsigned char> peek() const;
    void eat_char() { ++index_; }
    std::optional<unsigned char> next_char();
    std::size_t index() const { return index_; }
    std::string_view text() const { return text_; }

    // Failures placed where the reader stands (after what it consumed), or one
    // byte further (on the byte it peeked at).
    ReadFailure error(std::string_view message) const;
    ReadFailure peek_error(std::string_view message) const;
    // Places a failure that has no position yet where the reader stands.
    ReadFailure fix_position(ReadFailure failure) const;

    // Nesting: entering an array, object or enumeration object takes one level.
    Read<void> enter_nested();
    void leave_nested() { ++remaining_depth_; }

    // After the opening quote: the string's text with escapes resolved (valid
    // UTF-8). The view lasts until the next string is read.
    Read<std::string_view> parse_str();
    // A number starting at the current byte (after a '-' that the caller ate
    // when `positive` is false).
    Read<Number> parse_number(bool positive);
    // The rest of a literal whose first byte was eaten ("ull" after 'n').
    Read<void> parse_ident(std::string_view rest);
    // The failure for a value of the wrong kind; it reads the offending scalar
    // first so the failure can describe it.
    ReadFailure peek_invalid_type(std::string_view expected);

    // Steps of arrays and objects. Each gives true when an element (a key)
    // follows, leaving the reader on it; `first` tracks the first step.
    Read<bool> next_element(bool& first);
    Read<bool> next_key(bool& first);
    Read<std::string_view> parse_key();  // the reader is on the key's quote
    Read<void> parse_object_colon();
    Read<void> end_seq();
    Read<void> end_map();
    // Only white space may remain.
    Read<void> end();

    // Checks one whole value for syntax and drops it, without recursion; its
    // arrays and objects count towards the nesting allowance like any other.
    Read<void> ignore_value() { return skip_value(true); }
    // The same check with a bracket stack of its own (one byte per level)
    // beside the allowance, which it leaves alone: the value may nest as deep
    // as the text goes. Strings are checked for their closing quote, escape
    // syntax and raw control characters, numbers and literals for their form;
    // not UTF-8, the pairing of surrogate escapes or a number's range.
    Read<void> skip_value_syntax_only() { return skip_value(false); }

    // Reads any value into the value model (nesting counted). A repeated key
    // keeps its last value, unless `refuse_repeated_keys` was asked for.
    Read<Value> parse_value();
    void refuse_repeated_keys() { refuse_repeated_keys_ = true; }

private:
    Position position_of(std::size_t index) const;
    // Steps over the separator before the next entry of an array or object:
    // the byte the entry starts with, or nothing at the closing bracket.
    Read<std::optional<unsigned char>> step_to_entry(bool& first, char close, std::string_view eof,
                                                     std::string_view expected_comma_or_end);
    Read<void> parse_escape(std::string& out);
    Read<void> parse_unicode_escape(std::string& out);
    Read<std::uint16_t> decode_hex_escape();
    Read<void> skip_value(bool counted);
    Read<void> ignore_str();
    Read<void> ignore_number();
    Read<Number> parse_float_text(std::size_t start, bool positive);

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = kNestingAllowance;
    bool refuse_repeated_keys_ = false;
    std::string scratch_;
};

// A whole document into the value model: one value, then only white space.
Read<Value> parse(std::string_view text);
// The same, refusing an object (at any depth) that repeats a key, as the
// records' strict readers do: "duplicate field `<key>`".
Read<Value> parse_without_repeated_keys(std::string_view text);

}  // namespace pyrrox::json
