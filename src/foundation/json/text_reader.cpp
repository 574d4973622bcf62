#include "foundation/json/text_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "vocabulary/utf16.h"

namespace pyrrox::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a decimal literal whose conversion left the double range lies above
// it (overflow) rather than below (underflow to zero).
bool magnitude_above_one(std::string_view token) {
    std::size_t i = 0;
    if (i < token.size() && token[i] == '-') ++i;
    long long magnitude = 0;
    std::size_t integer_digits = 0;
    bool seen_nonzero = false;
    for (; i < token.size() && is_digit(static_cast<unsigned char>(token[i])); ++i) {
        if (token[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++integer_digits;
    }
    if (seen_nonzero) {
        magnitude = static_cast<long long>(integer_digits) - 1;
    } else if (i < token.size() && token[i] == '.') {
        long long zeros = 0;
        for (++i; i < token.size() && token[i] == '0'; ++i) ++zeros;
        magnitude = -(zeros + 1);
    }
    std::size_t e = token.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view exponent = token.substr(e + 1);
        bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.remove_prefix(1);
        long long value = 0;
        for (char c : exponent) value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000LL);
        magnitude += negative ? -value : value;
    }
    return magnitude > 0;
}

}  // namespace

Found Number::found() const {
    switch (kind) {
        case Kind::Unsigned: return Found::of_unsigned(u);
        case Kind::Signed: return Found::of_signed(i);
        case Kind::Float: return Found::of_float(f);
    }
    return Found::null();
}

std::optional<unsigned char> TextReader::peek() const {
    if (index_ >= text_.size()) return std::nullopt;
    return static_cast<unsigned char>(text_[index_]);
}

std::optional<unsigned char> TextReader::parse_whitespace() {
    while (index_ < text_.size() && is_space(static_cast<unsigned char>(text_[index_]))) ++index_;
    return peek();
}

std::optional<unsigned char> TextReader::next_char() {
    auto c = peek();
    if (c) ++index_;
    return c;
}

Position TextReader::position_of(std::size_t index) const {
    Position p;
    for (std::size_t i = 0; i < index && i < text_.size(); ++i) {
        if (text_[i] == '\n') {
            ++p.line;
            p.column = 0;
        } else {
            ++p.column;
        }
    }
    return p;
}

ReadFailure TextReader::error(std::string_view message) const {
    return ReadFailure{std::string(message), position_of(index_)};
}

ReadFailure TextReader::peek_error(std::string_view message) const {
    return ReadFailure{std::string(message), position_of(std::min(text_.size(), index_ + 1))};
}

ReadFailure TextReader::fix_position(ReadFailure failure) const {
    if (!failure.position) failure.position = position_of(index_);
    return failure;
}

Read<void> TextReader::enter_nested() {
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return peek_error(syntax::kRecursionLimit);
    }
    return success_read();
}

Read<void> TextReader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        auto c = next_char();
        if (!c) return error(syntax::kEofValue);
        if (*c != static_cast<unsigned char>(expected)) return error(syntax::kExpectedIdent);
    }
    return success_read();
}

Read<std::uint16_t> TextReader::decode_hex_escape() {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return error(syntax::kEofString);
    }
    int value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        int digit = hex_value(static_cast<unsigned char>(text_[index_ + static_cast<std::size_t>(k)]));
        valid = valid && digit >= 0;
        value = value * 16 + (digit < 0 ? 0 : digit);
    }
    index_ += 4;
    if (!valid) return error(syntax::kInvalidEscape);
    return static_cast<std::uint16_t>(value);
}

Read<void> TextReader::parse_unicode_escape(std::string& out) {
    auto first = decode_hex_escape();
    if (!first) return std::move(first).failure();
    std::uint16_t n = *first;
    if (n >= 0xDC00 && n <= 0xDFFF) return error(syntax::kLoneSurrogate);
    if (n < 0xD800 || n > 0xDBFF) {
        utf16::append_utf8(out, n);
        return success_read();
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        auto c = peek();
        if (!c) return error(syntax::kEofString);
        eat_char();
        if (*c != static_cast<unsigned char>(expected)) return error(syntax::kUnexpectedEndOfHexEscape);
    }
    auto second = decode_hex_escape();
    if (!second) return std::move(second).failure();
    if (*second < 0xDC00 || *second > 0xDFFF) return error(syntax::kLoneSurrogate);
    utf16::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(n) - 0xD800) << 10) + (*second - 0xDC00u));
    return success_read();
}

Read<void> TextReader::parse_escape(std::string& out) {
    auto c = next_char();
    if (!c) return error(syntax::kEofString);
    switch (*c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': return parse_unicode_escape(out);
        default: return error(syntax::kInvalidEscape);
    }
    return success_read();
}

Read<std::string_view> TextReader::parse_str() {
    scratch_.clear();
    bool copied = false;
    std::size_t start = index_;
    for (;;) {
        while (index_ < text_.size()) {
            auto b = static_cast<unsigned char>(text_[index_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++index_;
        }
        if (index_ == text_.size()) return error(syntax::kEofString);
        char b = text_[index_];
        if (b == '"') {
            std::string_view result;
            if (copied) {
                scratch_.append(text_.substr(start, index_ - start));
                result = scratch_;
            } else {
                result = text_.substr(start, index_ - start);
            }
            ++index_;
            if (!utf16::is_valid_utf8(result)) return error(syntax::kInvalidCodePoint);
            return result;
        }
        if (b == '\\') {
            scratch_.append(text_.substr(start, index_ - start));
            copied = true;
            ++index_;
            if (auto r = parse_escape(scratch_); !r) return std::move(r).failure();
            start = index_;
            continue;
        }
        ++index_;
        return error(syntax::kControlCharacter);
    }
}

Read<Number> TextReader::parse_float_text(std::size_t start, bool positive) {
    std::string_view token = text_.substr(start - (positive ? 0 : 1), index_ - start + (positive ? 0 : 1));
    Number n;
    n.kind = Number::Kind::Float;
    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n.f);
    if (ec == std::errc::result_out_of_range) {
        if (magnitude_above_one(token)) return error(syntax::kNumberOutOfRange);
        n.f = positive ? 0.0 : -0.0;
    }
    return n;
}

Read<Number> TextReader::parse_number(bool positive) {
    std::size_t start = index_;
    auto first = next_char();
    if (!first) return error(syntax::kEofValue);
    if (*first == '0') {
        if (auto c = peek(); c && is_digit(*c)) return peek_error(syntax::kInvalidNumber);
    } else if (*first >= '1' && *first <= '9') {
        while (auto c = peek()) {
            if (!is_digit(*c)) break;
            eat_char();
        }
    } else {
        return error(syntax::kInvalidNumber);
    }
    bool is_float = false;
    if (auto c = peek(); c && *c == '.') {
        eat_char();
        bool digits = false;
        while (auto d = peek()) {
            if (!is_digit(*d)) break;
            eat_char();
            digits = true;
        }
        if (!digits) return peek() ? peek_error(syntax::kInvalidNumber) : peek_error(syntax::kEofValue);
        is_float = true;
    }
    if (auto c = peek(); c && (*c == 'e' || *c == 'E')) {
        eat_char();
        if (auto s = peek(); s && (*s == '+' || *s == '-')) eat_char();
        auto d = next_char();
        if (!d) return error(syntax::kEofValue);
        if (!is_digit(*d)) return error(syntax::kInvalidNumber);
        while (auto more = peek()) {
            if (!is_digit(*more)) break;
            eat_char();
        }
        is_float = true;
    }
    if (is_float) return parse_float_text(start, positive);

    std::string_view digits = text_.substr(start, index_ - start);
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc()) return parse_float_text(start, positive);  // beyond 64 bits: a float
    Number n;
    if (positive) {
        n.kind = Number::Kind::Unsigned;
        n.u = magnitude;
    } else if (magnitude == 0) {
        n.kind = Number::Kind::Float;  // -0 has no integer form
        n.f = -0.0;
    } else if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
        n.kind = Number::Kind::Signed;
        n.i = static_cast<std::int64_t>(0 - magnitude);
    } else {
        return parse_float_text(start, positive);
    }
    return n;
}

ReadFailure TextReader::peek_invalid_type(std::string_view expected) {
    auto c = peek();
    ReadFailure failure;
    switch (c.value_or(0)) {
        case 'n':
            eat_char();
            if (auto r = parse_ident("ull"); !r) return std::move(r).failure();
            failure = invalid_type(Found::null(), expected);
            break;
        case 't':
            eat_char();
            if (auto r = parse_ident("rue"); !r) return std::move(r).failure();
            failure = invalid_type(Found::of_bool(true), expected);
            break;
        case 'f':
            eat_char();
            if (auto r = parse_ident("alse"); !r) return std::move(r).failure();
            failure = invalid_type(Found::of_bool(false), expected);
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            bool positive = *c != '-';
            if (!positive) eat_char();
            auto n = parse_number(positive);
            if (!n) return std::move(n).failure();
            failure = invalid_type(n->found(), expected);
            break;
        }
        case '"': {
            eat_char();
            auto s = parse_str();
            if (!s) return std::move(s).failure();
            failure = invalid_type(Found::of_string(*s), expected);
            break;
        }
        case '[': failure = invalid_type(Found::sequence(), expected); break;
        case '{': failure = invalid_type(Found::map(), expected); break;
        default: return peek_error(syntax::kExpectedValue);
    }
    return fix_position(std::move(failure));
}

Read<std::optional<unsigned char>> TextReader::step_to_entry(bool& first, char close, std::string_view eof,
                                                             std::string_view expected_comma_or_end) {
    auto c = parse_whitespace();
    if (!c) return peek_error(eof);
    if (*c == static_cast<unsigned char>(close)) return std::optional<unsigned char>{};
    if (*c == ',' && !first) {
        eat_char();
        c = parse_whitespace();
    } else if (first) {
        first = false;
    } else {
        return peek_error(expected_comma_or_end);
    }
    if (!c) return peek_error(syntax::kEofValue);
    if (*c == static_cast<unsigned char>(close)) return peek_error(syntax::kTrailingComma);
    return std::optional<unsigned char>{*c};
}

Read<bool> TextReader::next_element(bool& first) {
    auto entry = step_to_entry(first, ']', syntax::kEofList, syntax::kExpectedListCommaOrEnd);
    if (!entry) return std::move(entry).failure();
    return entry->has_value();
}

Read<bool> TextReader::next_key(bool& first) {
    auto entry = step_to_entry(first, '}', syntax::kEofObject, syntax::kExpectedObjectCommaOrEnd);
    if (!entry) return std::move(entry).failure();
    if (!entry->has_value()) return false;
    if (**entry == '"') return true;
    return peek_error(syntax::kKeyMustBeString);
}

Read<std::string_view> TextReader::parse_key() {
    eat_char();
    return parse_str();
}

Read<void> TextReader::parse_object_colon() {
    auto c = parse_whitespace();
    if (!c) return peek_error(syntax::kEofObject);
    if (*c != ':') return peek_error(syntax::kExpectedColon);
    eat_char();
    return success_read();
}

Read<void> TextReader::end_seq() {
    auto c = parse_whitespace();
    if (!c) return peek_error(syntax::kEofList);
    if (*c == ']') {
        eat_char();
        return success_read();
    }
    if (*c == ',') {
        eat_char();
        auto next = parse_whitespace();
        return peek_error(next && *next == ']' ? syntax::kTrailingComma : syntax::kTrailingCharacters);
    }
    // A list stops only at its closing bracket, so another byte here follows a
    // record's last member: more than the record holds, comma or not.
    return peek_error(syntax::kTrailingCharacters);
}

Read<void> TextReader::end_map() {
    auto c = parse_whitespace();
    if (!c) return peek_error(syntax::kEofObject);
    if (*c == '}') {
        eat_char();
        return success_read();
    }
    if (*c == ',') return peek_error(syntax::kTrailingComma);
    return peek_error(syntax::kExpectedObjectCommaOrEnd);
}

Read<void> TextReader::end() {
    if (parse_whitespace()) return peek_error(syntax::kTrailingCharacters);
    return success_read();
}

Read<void> TextReader::ignore_str() {
    for (;;) {
        while (index_ < text_.size()) {
            auto b = static_cast<unsigned char>(text_[index_]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++index_;
        }
        if (index_ == text_.size()) return error(syntax::kEofString);
        char b = text_[index_++];
        if (b == '"') return success_read();
        if (b != '\\') return error(syntax::kControlCharacter);
        auto c = next_char();
        if (!c) return error(syntax::kEofString);
        switch (*c) {
            case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
            case 'u':
                if (auto r = decode_hex_escape(); !r) return std::move(r).failure();
                break;
            default: return error(syntax::kInvalidEscape);
        }
    }
}

Read<void> TextReader::ignore_number() {
    auto first = next_char();
    if (first && *first == '0') {
        if (auto c = peek(); c && is_digit(*c)) return peek_error(syntax::kInvalidNumber);
    } else if (first && *first >= '1' && *first <= '9') {
        while (auto c = peek()) {
            if (!is_digit(*c)) break;
            eat_char();
        }
    } else {
        return error(syntax::kInvalidNumber);
    }
    if (auto c = peek(); c && *c == '.') {
        eat_char();
        bool digits = false;
        while (auto d = peek()) {
            if (!is_digit(*d)) break;
            eat_char();
            digits = true;
        }
        if (!digits) return peek_error(syntax::kInvalidNumber);
    }
    if (auto c = peek(); c && (*c == 'e' || *c == 'E')) {
        eat_char();
        if (auto s = peek(); s && (*s == '+' || *s == '-')) eat_char();
        auto d = next_char();
        if (!d || !is_digit(*d)) return error(syntax::kInvalidNumber);
        while (auto more = peek()) {
            if (!is_digit(*more)) break;
            eat_char();
        }
    }
    return success_read();
}

// An explicit stack of open brackets stands in for recursion. When `counted`,
// each bracket still takes a nesting level, so a skipped value is held to the
// same depth as every value that is read.
Read<void> TextReader::skip_value(bool counted) {
    std::string open;  // '[' or '{' per enclosing level
    std::optional<char> enclosing;
    for (;;) {
        auto c = parse_whitespace();
        if (!c) return peek_error(syntax::kEofValue);
        std::optional<char> frame;
        switch (*c) {
            case 'n': eat_char(); if (auto r = parse_ident("ull"); !r) return r; break;
            case 't': eat_char(); if (auto r = parse_ident("rue"); !r) return r; break;
            case 'f': eat_char(); if (auto r = parse_ident("alse"); !r) return r; break;
            case '-': eat_char(); if (auto r = ignore_number(); !r) return r; break;
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
                if (auto r = ignore_number(); !r) return r;
                break;
            case '"': eat_char(); if (auto r = ignore_str(); !r) return r; break;
            case '[':
            case '{':
                if (counted) {
                    if (auto r = enter_nested(); !r) return r;
                }
                if (enclosing) open += *enclosing;
                enclosing.reset();
                eat_char();
                frame = static_cast<char>(*c);
                break;
            default: return peek_error(syntax::kExpectedValue);
        }
        bool accept_comma;
        char current;
        if (frame) {
            accept_comma = false;
            current = *frame;
        } else if (enclosing) {
            accept_comma = true;
            current = *enclosing;
            enclosing.reset();
        } else if (!open.empty()) {
            accept_comma = true;
            current = open.back();
            open.pop_back();
        } else {
            return success_read();
        }
        for (;;) {
            auto next = parse_whitespace();
            if (!next) return peek_error(current == '[' ? syntax::kEofList : syntax::kEofObject);
            if (*next == ',' && accept_comma) {
                eat_char();
                break;
            }
            bool closes = (*next == ']' && current == '[') || (*next == '}' && current == '{');
            if (!closes) {
                if (accept_comma) {
                    return peek_error(current == '[' ? syntax::kExpectedListCommaOrEnd : syntax::kExpectedObjectCommaOrEnd);
                }
                break;
            }
            eat_char();
            if (counted) leave_nested();
            if (open.empty()) return success_read();
            current = open.back();
            open.pop_back();
            accept_comma = true;
        }
        if (current == '{') {
            auto q = parse_whitespace();
            if (!q) return peek_error(syntax::kEofObject);
            if (*q != '"') return peek_error(syntax::kKeyMustBeString);
            eat_char();
            if (auto r = ignore_str(); !r) return r;
            auto colon = parse_whitespace();
            if (!colon) return peek_error(syntax::kEofObject);
            if (*colon != ':') return peek_error(syntax::kExpectedColon);
            eat_char();
        }
        enclosing = current;
    }
}

Read<Value> TextReader::parse_value() {
    auto c = parse_whitespace();
    if (!c) return peek_error(syntax::kEofValue);
    switch (*c) {
        case 'n': eat_char(); if (auto r = parse_ident("ull"); !r) return std::move(r).failure(); return Value(nullptr);
        case 't': eat_char(); if (auto r = parse_ident("rue"); !r) return std::move(r).failure(); return Value(true);
        case 'f': eat_char(); if (auto r = parse_ident("alse"); !r) return std::move(r).failure(); return Value(false);
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            bool positive = *c != '-';
            if (!positive) eat_char();
            auto n = parse_number(positive);
            if (!n) return std::move(n).failure();
            if (n->kind == Number::Kind::Unsigned) return Value(n->u);
            if (n->kind == Number::Kind::Signed) return Value(n->i);
            return Value(n->f);
        }
        case '"': {
            eat_char();
            auto s = parse_str();
            if (!s) return std::move(s).failure();
            return Value(std::string(*s));
        }
        case '[': {
            if (auto r = enter_nested(); !r) return std::move(r).failure();
            eat_char();
            Value array = Value::array();
            bool first = true;
            for (;;) {
                auto more = next_element(first);
                if (!more) return std::move(more).failure();
                if (!*more) break;
                auto element = parse_value();
                if (!element) return std::move(element).failure();
                array.push_back(std::move(element).value());
            }
            leave_nested();
            if (auto r = end_seq(); !r) return std::move(r).failure();
            return array;
        }
        case '{': {
            if (auto r = enter_nested(); !r) return std::move(r).failure();
            eat_char();
            Value object = Value::object();
            bool first = true;
            for (;;) {
                auto more = next_key(first);
                if (!more) return std::move(more).failure();
                if (!*more) break;
                auto key = parse_key();
                if (!key) return std::move(key).failure();
                std::string name(*key);
                if (refuse_repeated_keys_ && object.contains(name)) return fix_position(duplicate_field(name));
                if (auto r = parse_object_colon(); !r) return std::move(r).failure();
                auto member = parse_value();
                if (!member) return std::move(member).failure();
                object[name] = std::move(member).value();  // a repeated key keeps its last value
            }
            leave_nested();
            if (auto r = end_map(); !r) return std::move(r).failure();
            return object;
        }
        default: return peek_error(syntax::kExpectedValue);
    }
}

namespace {

Read<Value> parse_document(TextReader& reader) {
    auto value = reader.parse_value();
    if (!value) return value;
    if (auto r = reader.end(); !r) return std::move(r).failure();
    return value;
}

}  // namespace

Read<Value> parse(std::string_view text) {
    TextReader reader(text);
    return parse_document(reader);
}

Read<Value> parse_without_repeated_keys(std::string_view text) {
    TextReader reader(text);
    reader.refuse_repeated_keys();
    return parse_document(reader);
}

}  // namespace pyrrox::json
