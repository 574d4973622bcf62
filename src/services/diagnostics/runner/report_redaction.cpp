#include "services/diagnostics/runner/report_redaction.h"

#include <utility>

#include "services/diagnostics/evidence/value_normalizer.h"
#include "services/recording/redaction/diagnostic_value_redaction.h"

namespace pyrrox::diagnostic_runner {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_debug_redaction(const json::Value& options) {
    if (!options.is_object()) return false;
    const auto found = options.find("redaction");
    if (found == options.end() || !found->is_string()) return false;
    const std::string& word = found->get_ref<const std::string&>();
    constexpr std::string_view kDebug = "debug";
    if (word.size() != kDebug.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(word[i]) != kDebug[i]) return false;
    }
    return true;
}

std::string_view redaction_policy(bool debug) { return debug ? kDebugRedactionPolicy : kDefaultRedactionPolicy; }

std::vector<DiagnosticSection> redacted_sections(std::vector<DiagnosticSection> sections, bool debug) {
    std::vector<DiagnosticSection> copy;
    copy.reserve(sections.size());
    for (DiagnosticSection& section : sections) {
        DiagnosticSection redacted;
        redacted.key = std::move(section.key);
        redacted.title = std::move(section.title);
        redacted.status = section.status;
        redacted.duration_ms = section.duration_ms;
        redacted.items.reserve(section.items.size());
        for (const DiagnosticCheckResult& item : section.items) {
            redacted.items.push_back(DiagnosticCheckResult::make(
                diagnostic_redaction::redact_diagnostic_value(item.name, "name", debug), item.status,
                diagnostic_redaction::redact_diagnostic_value(item.message, "message", debug),
                diagnostic_evidence::normalize_diagnostic_value(item.details, "details", debug)));
        }
        copy.push_back(std::move(redacted));
    }
    return copy;
}

}  // namespace pyrrox::diagnostic_runner
