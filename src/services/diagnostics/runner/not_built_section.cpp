/*
 * Builds a placeholder section whose single limited check names the missing section, so the report
 * still has an entry under that key.
 */
#include "services/diagnostics/runner/not_built_section.h"

#include <string>
#include <vector>

#include "services/diagnostics/model/annotation.h"

namespace pyrrox::diagnostic_runner {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;

DiagnosticSection not_built_section(std::string_view key, std::string_view title, const Clock& clock) {
    // Read before the check is built, because the section is made from this start time and the
    // same clock.
    const auto start = clock.steady_now();
    json::Value details = json::Value::object();
    details["sectionKey"] = std::string(key);
    std::vector<DiagnosticCheckResult> items;
    // Key and title arrive as views and are copied into strings here, so the section does not
    // depend on the caller's buffers.
    items.push_back(DiagnosticCheckResult::make(
        std::string(kSectionNotBuiltCheck), DiagnosticStatus::Limited,
        std::string(title) + " is not available in this build",
        diagnostic_model::annotate_check_details(std::move(details), "observability", "high", "build")));
    return DiagnosticSection::make(std::string(key), std::string(title), start, std::move(items), clock);
}

}  // namespace pyrrox::diagnostic_runner
