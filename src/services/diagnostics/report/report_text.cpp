#include "services/diagnostics/report/report_text.h"

#include <cmath>
#include <string_view>

#include "foundation/json/writer.h"

namespace pyrrox::diagnostic_report {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::display_name;

enum class Form { Short, Full };

constexpr std::string_view kEvidenceSectionKey = "tcp-only-evidence";
constexpr std::string_view kEvidenceBundleItem = "m7-tcp-only-evidence-bundle";

// A stored text as written: a line break inside it (CR LF, CR or LF) goes on
// on an indented line, so no outside text can forge a line of the report.
void append_stored(std::string& out, std::string_view text) {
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

void append_line(std::string& out, std::string_view label, std::string_view text) {
    out += label;
    append_stored(out, text);
    out += '\n';
}

// The details as pretty JSON, each line after `indent`.
void append_json_lines(std::string& out, const json::Value& details, std::string_view indent) {
    const std::string pretty = json::to_file_layout(details);
    std::size_t from = 0;
    while (from < pretty.size()) {
        std::size_t end = pretty.find('\n', from);
        if (end == std::string::npos) end = pretty.size();
        std::size_t line_end = end;
        if (line_end > from && pretty[line_end - 1] == '\r') --line_end;
        out += indent;
        out.append(pretty, from, line_end - from);
        out += '\n';
        from = end + 1;
    }
}

void append_item_line(std::string& out, const DiagnosticCheckResult& item) {
    out += "- ";
    append_stored(out, item.name);
    out += ": ";
    out += display_name(item.status);
    out += " - ";
    append_stored(out, item.message);
    out += '\n';
}

void append_header(std::string& out, const DiagnosticReport& report, Form form) {
    out += "Pyrrox Diagnostics Report\n";
    out += std::string(28, '=');
    out += "\n\n";
    append_line(out, "Report ID: ", report.report_id);
    append_line(out, "Generated At: ", report.generated_at);
    if (form == Form::Full) out += "Schema Version: 2\n";
    append_line(out, "App Version: ", report.app_version);
    append_line(out, "Platform: ", report.platform);
    out += "Summary: ";
    out += display_name(report.summary_status);
    out += '\n';
    append_line(out, "Redaction: ", report.redaction_policy);
    out += '\n';
}

void append_evidence_block(std::string& out, const DiagnosticReport& report) {
    const DiagnosticSection* section = nullptr;
    for (const auto& candidate : report.sections) {
        if (candidate.key == kEvidenceSectionKey) {
            section = &candidate;
            break;
        }
    }
    if (section == nullptr) return;
    out += "TCP-Only / M7 Evidence\n";
    out += std::string(22, '-');
    out += '\n';
    const DiagnosticCheckResult* bundle = nullptr;
    for (const auto& item : section->items) {
        if (item.name == kEvidenceBundleItem) {
            bundle = &item;
            break;
        }
    }
    if (bundle != nullptr) {
        append_json_lines(out, round_json_floats(bundle->details), "");
    } else {
        for (const auto& item : section->items) append_item_line(out, item);
    }
    out += '\n';
}

void append_section(std::string& out, const DiagnosticSection& section, Form form) {
    out += '[';
    append_stored(out, section.key);
    out += "] ";
    append_stored(out, section.title);
    out += " - ";
    out += display_name(section.status);
    out += " (";
    out += std::to_string(section.duration_ms);
    out += "ms)\n";
    for (const auto& item : section.items) {
        append_item_line(out, item);
        append_json_lines(out, form == Form::Full ? round_json_floats(item.details) : item.details, "  ");
    }
    out += '\n';
}

std::string render(const DiagnosticReport& report, Form form) {
    std::string out;
    append_header(out, report, form);
    if (form == Form::Full) append_evidence_block(out, report);
    for (const auto& section : report.sections) append_section(out, section, form);
    return out;
}

}  // namespace

std::string render_diagnostic_report_text(const DiagnosticReport& report) { return render(report, Form::Short); }

std::string render_diagnostic_report_with_tcp_evidence(const DiagnosticReport& report) {
    return render(report, Form::Full);
}

json::Value round_json_floats(const json::Value& value) {
    if (value.is_number_float()) {
        const double v = value.get<double>();
        const double rounded = std::round(v * 100) / 100;
        return std::isfinite(rounded) ? rounded : v;
    }
    if (value.is_array()) {
        json::Value out = json::Value::array();
        for (const auto& element : value) out.push_back(round_json_floats(element));
        return out;
    }
    if (value.is_object()) {
        json::Value out = json::Value::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = round_json_floats(it.value());
        return out;
    }
    return value;
}

}  // namespace pyrrox::diagnostic_report
