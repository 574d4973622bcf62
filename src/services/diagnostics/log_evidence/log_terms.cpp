#include "services/diagnostics/log_evidence/log_terms.h"

#include <algorithm>

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_log_evidence {

namespace {

bool delimits_left(char c) {
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case '"': case '\'': case '(': case ':': case '>': case '[':
        return true;
    default:
        return false;
    }
}

bool delimits_right(char c) {
    switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ': case ')': case ',': case ':': case ';': case '>': case ']':
        return true;
    default:
        return false;
    }
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the Unicode white-space character that ends at `end`, or 0.
std::size_t white_space_ending_at(std::string_view s, std::size_t end) {
    for (std::size_t len = 1; len <= 3 && len <= end; ++len)
        if (text::white_space_length(s, end - len) == len) return len;
    return 0;
}

std::string_view trim_trailing_code_stem(std::string_view before) {
    while (!before.empty()) {
        char c = before.back();
        if (c != '\t' && c != ' ' && c != '"' && c != '(' && c != ':' && c != '=') break;
        before.remove_suffix(1);
    }
    return before;
}

// The stem ends with one of the words, standing at its start or after white
// space, '(', ':' or '['.
bool stem_ends_with_word(std::string_view stem, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (!stem.ends_with(word)) continue;
        std::size_t at = stem.size() - word.size();
        if (at == 0) return true;
        char c = stem[at - 1];
        if (c == '(' || c == ':' || c == '[' || white_space_ending_at(stem, at) > 0) return true;
    }
    return false;
}

// Where the first failure phrase ends (the end of the earliest-ending one), or
// npos: an occurrence of a code has failure context exactly when that end lies
// at or before it. Found once per call, not once per occurrence.
std::size_t failure_context_end(std::string_view text) {
    std::size_t earliest = std::string_view::npos;
    for (std::string_view phrase : {"failed", "failure", "socket error", "os error", "reset by peer",
                                    "connection reset", "connection aborted", "no such host"}) {
        std::size_t at = find_term(text, phrase);
        if (at != std::string_view::npos) earliest = std::min(earliest, at + phrase.size());
    }
    return earliest;
}

}  // namespace

std::size_t find_term(std::string_view text, std::string_view term, std::size_t from) {
    return text::find_substring(text, term, from);
}

bool contains_term(std::string_view text, std::string_view term) {
    return find_term(text, term) != std::string_view::npos;
}

std::string_view trim_trailing_white_space(std::string_view text) {
    while (std::size_t len = white_space_ending_at(text, text.size())) text.remove_suffix(len);
    return text;
}

bool contains_delimited_term(std::string_view text, std::string_view term) {
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t at = find_term(text, term, from);
        if (at == std::string_view::npos) return false;
        std::size_t end = at + term.size();
        bool left = at == 0 || delimits_left(text[at - 1]);
        bool right = end == text.size() || (end + 1 == text.size() && text[end] == '.') || delimits_right(text[end]);
        if (left && right) return true;
        from = std::max(end, at + 1);
    }
    return false;
}

bool is_digit_term(std::string_view term) {
    return !term.empty() && std::all_of(term.begin(), term.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool contains_error_code(std::string_view text, std::string_view code) {
    if (code.empty()) return false;
    std::size_t from = find_term(text, code);
    if (from == std::string_view::npos) return false;  // the usual case: no failure context to look for
    std::size_t failure_end = failure_context_end(text);
    while (true) {
        std::size_t at = find_term(text, code, from);
        if (at == std::string_view::npos) return false;
        std::size_t end = at + code.size();
        from = end;
        if (end < text.size() && is_ascii_alnum(text[end])) continue;
        std::string_view before = text.substr(0, at);
        std::string_view stem = trim_trailing_code_stem(before);
        if (stem_ends_with_word(stem, {"error", "errno", "wsasend", "wsarecv", "wsaenobufs"})) return true;
        bool failure = failure_end <= at;
        if (!failure) continue;
        if (stem_ends_with_word(stem, {"code"})) return true;
        if (trim_trailing_white_space(before).ends_with('(')) return true;
    }
}

bool contains_any_log_term(std::string_view text, std::initializer_list<std::string_view> terms) {
    for (std::string_view term : terms) {
        if (is_digit_term(term) ? contains_error_code(text, term) : contains_term(text, term))
            return true;
    }
    return false;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> terms) {
    return std::any_of(terms.begin(), terms.end(),
                       [&](std::string_view term) { return contains_term(text, term); });
}

bool contains_any_delimited(std::string_view text, std::initializer_list<std::string_view> terms) {
    return std::any_of(terms.begin(), terms.end(),
                       [&](std::string_view term) { return contains_delimited_term(text, term); });
}

std::string lower_kernel_log_line(std::string_view line) {
    std::string lower(line);
    text::strip_terminal_controls_in_place(lower);
    text::ascii_lower_in_place(lower);
    return lower;
}

}  // namespace pyrrox::diagnostic_log_evidence
