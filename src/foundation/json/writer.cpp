/*
 * Builds JSON text by appending to one string as the caller walks its data, so nothing is held
 * back or revisited. Each key, scalar and opening bracket first passes through before_value, which
 * decides from a stack of open containers whether a comma and a line break are due. Calls must
 * nest properly: inside an object a key comes before each value, and each end call needs its
 * matching begin. None of this is checked here. The two functions at the end run a whole Value
 * through a fresh Writer.
 */
#include "foundation/json/writer.h"

#include "foundation/json/float_format.h"

namespace pyrrox::json {

void append_quoted(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void Writer::new_line() {
    out_ += '\n';
    // Indentation counts the containers open right now, so callers push or pop the stack before or
    // after this call with care: depth_ 1 and two open containers give six spaces.
    out_.append((depth_ + has_members_.size()) * 2, ' ');
}

// For {"a":1,"b":2}, key a finds the flag false and sets it, the value 1 only clears after_key_,
// and key b finds the flag true and writes the comma.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (has_members_.empty()) return;
    if (has_members_.back()) out_ += ',';
    has_members_.back() = true;
    if (layout_ == Layout::File) new_line();
}

void Writer::open(char bracket) {
    before_value();
    out_ += bracket;
    // Pushed after before_value, so that the comma and indentation of the bracket itself belong to
    // the enclosing container.
    has_members_.push_back(false);
}

void Writer::close(char bracket) {
    bool had_members = has_members_.back();
    // Popped before new_line, so the closing bracket lines up one level further out than the
    // members. An empty container gets no line break and stays {} or [].
    has_members_.pop_back();
    if (had_members && layout_ == Layout::File) new_line();
    out_ += bracket;
}

void Writer::begin_object() { open('{'); }
void Writer::end_object() { close('}'); }
void Writer::begin_array() { open('['); }
void Writer::end_array() { close(']'); }

void Writer::key(std::string_view name) {
    before_value();
    append_quoted(out_, name);
    out_ += layout_ == Layout::File ? ": " : ":";
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    before_value();
    append_quoted(out_, text);
}

void Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
}

void Writer::null() {
    before_value();
    out_ += "null";
}

void Writer::unsigned_integer(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void Writer::signed_integer(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
}

void Writer::unsigned_128(unsigned __int128 value) {
    before_value();
    // The largest 128-bit value has 39 digits, so 40 places suffice. Digits come out lowest first
    // and are appended in reverse; the do-while gives zero its one digit.
    char digits[40];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    while (n > 0) out_ += digits[--n];
}

void Writer::floating(double value) {
    before_value();
    out_ += format_float(value);
}

void Writer::rendered(std::string_view text) {
    before_value();
    out_ += text;
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void Writer::value(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: null(); break;
        case Value::value_t::boolean: boolean(v.get<bool>()); break;
        case Value::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); break;
        case Value::value_t::number_integer: signed_integer(v.get<std::int64_t>()); break;
        case Value::value_t::number_float: floating(v.get<double>()); break;
        case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
        case Value::value_t::array:
            begin_array();
            for (const auto& element : v) value(element);
            end_array();
            break;
        case Value::value_t::object:
            begin_object();
            for (const auto& [name, member] : v.items()) {
                key(name);
                value(member);
            }
            end_object();
            break;
        default: null(); break;  // binary and discarded values have no JSON form
    }
}

std::string to_compact(const Value& value) {
    Writer writer(Layout::Compact);
    writer.value(value);
    return writer.take();
}

std::string to_file_layout(const Value& value) {
    Writer writer(Layout::File);
    writer.value(value);
    return writer.take();
}

}  // namespace pyrrox::json
