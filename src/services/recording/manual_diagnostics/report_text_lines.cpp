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

}  // namespace

void append_stored_text(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' && text[at] != '\n') continue;
        out.append(text, from, at - from);
        out += "\n    ";
        if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
        from = at + 1;
    }
    out.append(text, from, std::string_view::npos);
}

void append_json_lines(std::string& out, const json::Value& value, std::string_view indent,
                       std::string_view fallback) {
    std::string pretty;
    try {
        pretty = json::to_file_layout(value);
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
