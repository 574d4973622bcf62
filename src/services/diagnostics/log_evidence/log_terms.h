// The three ways a kernel log line is tested against a word: as a delimited
// term, as an all-digit error code in an error context, and as a term of a
// list (digits as error codes, the rest as substrings). Every text given here
// is already ASCII lower-cased by the caller; each call is linear in the text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace pyrrox::diagnostic_log_evidence {

// The term with a boundary on both sides: before it the start or one of tab,
// LF, FF, CR, blank, '"', '\'', '(', ':', '>', '['; after it the end, a single
// final '.', or one of tab, LF, FF, CR, blank, ')', ',', ':', ';', '>', ']'.
bool contains_delimited_term(std::string_view text, std::string_view term);

// The digits as a whole number (no ASCII letter or digit after them) right
// after "error", "errno", "wsasend", "wsarecv" or "wsaenobufs"; or, where the
// text before names a failure ("failed", "socket error", "reset by peer", ...),
// right after "code" or an opening parenthesis.
bool contains_error_code(std::string_view text, std::string_view code);

// Whether a term is made only of the digits 0 to 9 (and so matches as a code).
bool is_digit_term(std::string_view term);

// The first term that matches, in order: digit terms by contains_error_code,
// the others as substrings.
bool contains_any_log_term(std::string_view text, std::initializer_list<std::string_view> terms);

// Helpers the classifiers share. `find_term` is std::string_view::find as
// `text::find_substring` does it (no compare at every byte that begins the
// term): every substring test of the classifiers goes through it.
std::size_t find_term(std::string_view text, std::string_view term, std::size_t from = 0);
bool contains_term(std::string_view text, std::string_view term);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> terms);
bool contains_any_delimited(std::string_view text, std::initializer_list<std::string_view> terms);
// The text without its trailing Unicode white space.
std::string_view trim_trailing_white_space(std::string_view text);

// A kernel log line as every test of it reads it: without its terminal
// control sequences (the kernel colours its level word on its standard
// streams), ASCII lower-cased.
std::string lower_kernel_log_line(std::string_view line);

}  // namespace pyrrox::diagnostic_log_evidence
