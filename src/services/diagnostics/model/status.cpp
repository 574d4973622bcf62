/*
 * Gives a status its JSON word, its display name and its severity rank, and reduces a list to one
 * status by that rank, which differs from the enum's declared order.
 */
#include "services/diagnostics/model/status.h"

namespace pyrrox::diagnostic_model {

std::string_view json_text(DiagnosticStatus status) { return json::enum_name(status); }

std::string_view display_name(DiagnosticStatus status) {
    switch (status) {
        case DiagnosticStatus::Pass: return "Pass";
        case DiagnosticStatus::Limited: return "Limited";
        case DiagnosticStatus::Warn: return "Warn";
        case DiagnosticStatus::Fail: return "Fail";
        case DiagnosticStatus::Skipped: return "Skipped";
    }
    // Reached for a value outside the enumerators.
    return "Pass";
}

int rank(DiagnosticStatus status) {
    switch (status) {
        case DiagnosticStatus::Skipped: return 0;
        case DiagnosticStatus::Pass: return 1;
        case DiagnosticStatus::Limited: return 2;
        case DiagnosticStatus::Warn: return 3;
        case DiagnosticStatus::Fail: return 4;
    }
    return 0;
}

DiagnosticStatus roll_up(std::span<const DiagnosticStatus> statuses) {
    if (statuses.empty()) return DiagnosticStatus::Pass;
    // Starting from the first status rather than Pass lets a list of nothing but Skipped stay
    // Skipped; Skipped, Warn, Pass gives Warn.
    DiagnosticStatus current = statuses.front();
    for (DiagnosticStatus next : statuses.subspan(1)) {
        if (rank(next) >= rank(current)) current = next;
    }
    return current;
}

}  // namespace pyrrox::diagnostic_model
