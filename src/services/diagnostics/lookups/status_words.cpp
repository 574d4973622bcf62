#include "services/diagnostics/lookups/status_words.h"

#include <string>

#include "vocabulary/text.h"

namespace pyrrox::diagnostic_lookups {

DiagnosticStatus map_check_result_status(std::string_view word) {
    const std::string w = text::ascii_lower(text::trim(word));
    if (w == "ok" || w == "pass" || w == "passed" || w == "success") return DiagnosticStatus::Pass;
    if (w == "warn" || w == "warning") return DiagnosticStatus::Warn;
    if (w == "fail" || w == "failed" || w == "error") return DiagnosticStatus::Fail;
    if (w == "skip" || w == "skipped") return DiagnosticStatus::Skipped;
    return DiagnosticStatus::Limited;
}

}  // namespace pyrrox::diagnostic_lookups
