/*
 * Renders a report by appending to one string: the header, the evidence block in the full form
 * only, then the sections in the report's own order. `Form` is passed down from the two public
 * functions and decides the schema line, the evidence block and the rounding of details. Text
 * taken from the report goes through `append_stored_text`, while labels and status names are
 * appended directly.
 */
#include "services/diagnostics/report/report_text.h"

#include <string_view>

#include "services/recording/manual_diagnostics/report_text_lines.h"

namespace pyrrox::diagnostic_report {
namespace {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticReport;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::display_name;

enum class Form { Short, Full };

constexpr std::string_view kEvidenceSectionKey = "tcp-only-evidence";
constexpr std::string_view kEvidenceBundleItem = "m7-tcp-only-evidence-bundle";

using manual_diagnostics::append_json_lines;
using manual_diagnostics::append_stored_text;

void append_line(std::string& out, std::string_view label, std::string_view text) {
    out += label;
    append_stored_text(out, text);
    out += '\n';
}

// Gives "- name: status - message"; the evidence fallback and the section listing share it, so a
// change here shows in both.
void append_item_line(std::string& out, const DiagnosticCheckResult& item) {
    out += "- ";
    append_stored_text(out, item.name);
    out += ": ";
    out += display_name(item.status);
    out += " - ";
    append_stored_text(out, item.message);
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

// Without the section nothing is written, not even the heading. With it, the bundle's details
// replace the item lines, so other items of the section do not show here; they still appear when
// `render` reaches the same section in its own loop.
void append_evidence_block(std::string& out, const DiagnosticReport& report) {
    const DiagnosticSection* section = nullptr;
    for (const auto& candidate : report.sections) {
        if (candidate.key == kEvidenceSectionKey) {
            section = &candidate;
            // The first match wins should a key repeat. The pointer refers into `report.sections`,
            // which stays unchanged while it is in use.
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

// The heading reads "[key] title - status (12ms)"; each item line is followed by its details,
// indented two spaces to set them below it, and a blank line closes the section even when it has
// no items.
void append_section(std::string& out, const DiagnosticSection& section, Form form) {
    out += '[';
    append_stored_text(out, section.key);
    out += "] ";
    append_stored_text(out, section.title);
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

// The qualifier is needed: the bare name would find this function itself and recurse without end.
json::Value round_json_floats(const json::Value& value) { return manual_diagnostics::round_json_floats(value); }

}  // namespace pyrrox::diagnostic_report
