// Small text helpers shared by every layer: ASCII case folding, trimming and
// decimal parsing with the exact rules the command-line grammars use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pyrrox::text {

std::string ascii_lower(std::string_view text);
// The same into a buffer the caller reuses from text to text.
void ascii_lower_into(std::string& out, std::string_view text);
void ascii_lower_in_place(std::string& text);
std::string ascii_upper(std::string_view text);

// The text as a reader of a terminal sees its words: every terminal control
// sequence removed (ESC "[" with its parameters and final byte, such as the
// colour "ESC[31m"; ESC "]", "P", "X", "^" or "_" up to BEL or ESC "\"; ESC
// with its intermediates and final byte; the 8-bit CSI U+009B with its
// parameters), and every other C0 control character but tab, line feed and
// carriage return, DEL and the C1 controls U+0080 to U+009F. A sequence cut
// off at the end is removed whole; a string sequence cut off ends at its line
// feed, which stays. Programs such as the kernel colour their level words when
// they write to a console or a file. Any bytes, valid UTF-8 or not: what is
// left has nothing more to remove (a byte that would join a kept 0xC2 into a
// C1 control only because a control between them went goes too).
std::string strip_terminal_controls(std::string_view text);
// The same in the text's own storage: a text holding nothing to remove (one
// scan, sixteen bytes at a time) is left as it is, not written.
void strip_terminal_controls_in_place(std::string& text);
// Where the first thing strip_terminal_controls removes begins; npos if none.
std::size_t find_terminal_control(std::string_view text);

bool equals_ascii_ci(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
// std::string_view::find (the same first occurrence; an empty term at `from`),
// sixteen places at a time: the rest of the term is compared only where its
// first and last bytes both stand, not at every byte that begins it, so a text
// of repeated near-matches costs no compare per byte. For the long texts the
// log readers and the redaction search many times.
std::size_t find_substring(std::string_view text, std::string_view term, std::size_t from = 0);
// The first '=' or ':' at or after `from`, sixteen bytes at a time; npos if none.
std::size_t find_equals_or_colon(std::string_view text, std::size_t from = 0);

// Trims Unicode white space (the characters a runtime's "trim" removes) at both ends.
std::string_view trim(std::string_view text);

// The length in bytes of the Unicode white-space character that starts at byte
// `at` of the UTF-8 text, or 0 when none starts there (also at the end).
std::size_t white_space_length(std::string_view text, std::size_t at);

// The words of `text` between runs of Unicode white space; none for a blank text.
std::vector<std::string_view> split_white_space(std::string_view text);

// Whether `given` equals `secret`, in a time that depends only on the length of
// `secret`: for comparing credentials a peer sends, without telling it how
// many leading bytes were right.
bool equals_constant_time(std::string_view given, std::string_view secret);

// Bytes as lower-case hexadecimal digits, two per byte.
std::string hex_lower(std::string_view bytes);
// The bytes of an even number of hexadecimal digits of either case; nothing
// for an odd count or any other character.
std::optional<std::string> parse_hex(std::string_view digits);

// Decimal digits with an optional single leading '+'. Empty text, a lone sign,
// '-', any other character or a value beyond the type's range is refused.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text);

// A text as a debug form quotes it: in double quotes, with \" \\ \n \r \t \0
// and other control characters as \u{1b}. Failure texts and messages that
// show a found text use it.
std::string debug_quoted(std::string_view text);
// The texts so quoted, in brackets, separated by ", ": ["a", "b"].
std::string debug_quoted_list(const std::vector<std::string>& texts);

// "label: text", the form of a failure kept under the name of its step.
std::string labelled(std::string_view label, std::string_view text);

}  // namespace pyrrox::text
