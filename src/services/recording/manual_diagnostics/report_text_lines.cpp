#include "services/recording/manual_diagnostics/report_text_lines.h"

#include <cmath>
#include <exception>

#include "foundation/json/writer.h"

namespace pyrrox::manual_diagnostics {
namespace {

void append_lines_of(std::string& out, std::string_view text, std::string_view indent) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) end = text.size();
        std::size_t line_end = end;
        if (line_end > from && text[line_end - 1] == '\r') --line_end;
        out += indent;
        out.append(text, from, line_end - from);
        out += '\n';
        from = end + 1;
    }
}

void append_code_escape(std::string& out, unsigned code) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xf];
}

struct Encoded {
    unsigned code = 0;
    std::size_t length = 0;  // 0: none there
};

// The UTF-8 character at `at` when it breaks a line in some viewer: U+0085,
// U+2028 or U+2029, and with `any_c1` every C1 control (U+0080 to U+009F).
Encoded line_breaking_character_at(std::string_view text, std::size_t at, bool any_c1) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    if (byte(at) == 0xc2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f && (any_c1 || byte(at + 1) == 0x85)) {
        return {byte(at + 1), 2};
    }
    if (byte(at) == 0xe2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) {
        return {byte(at + 2) == 0xa8 ? 0x2028u : 0x2029u, 3};
    }
    return {};
}

}  // namespace

void append_stored_text(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            append_code_escape(out, c);
        } else if (const Encoded found = line_breaking_character_at(text, at, true); found.length != 0) {
            append_code_escape(out, found.code);
            at += found.length - 1;
        } else {
            out += static_cast<char>(c);
        }
    }
}

std::string escape_unicode_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (const Encoded found = line_breaking_character_at(text, at, false); found.length != 0) {
            append_code_escape(out, found.code);
            at += found.length - 1;
        } else {
            out += text[at];
        }
    }
    return out;
}

void append_json_lines(std::string& out, const json::Value& value, std::string_view indent,
                       std::string_view fallback) {
    std::string pretty;
    try {
        // The JSON writer leaves U+0085, U+2028 and U+2029 as they are; inside
        // a string their escapes read back the same.
        pretty = escape_unicode_line_breaks(json::to_file_layout(value));
    } catch (const std::exception&) {
        pretty = fallback;
    }
    append_lines_of(out, pretty, indent);
}

void round_json_floats_in_place(json::Value& value) {
    if (value.is_number_float()) {
        const double v = value.get<double>();
        const double rounded = std::round(v * 100) / 100;
        if (std::isfinite(rounded)) value = rounded;
        return;
    }
    if (value.is_array() || value.is_object()) {
        for (auto& member : value) round_json_floats_in_place(member);
    }
}

json::Value round_json_floats(const json::Value& value) {
    json::Value copy = value;
    round_json_floats_in_place(copy);
    return copy;
}

}  // namespace pyrrox::manual_diagnostics
