// What one admitted run owns for its whole length. Members end in reverse
// order: the capture guard finishes a still-open capture first, and the
// running mark, declared first, is cleared last, on every way out of the run,
// an exception included.
#pragma once

#include <optional>
#include <utility>

#include "services/diagnostics/one_click/run_admission.h"
#include "services/diagnostics/one_click/run_guard.h"
#include "services/diagnostics/one_click/run_options.h"

namespace pyrrox::one_click {

struct DiagnosticRunState {
    DiagnosticRunState(DiagnosticRunMark mark, DiagnosticRunOptions options)
        : mark(std::move(mark)), options(std::move(options)) {}

    DiagnosticRunMark mark;
    DiagnosticRunOptions options;
    // Set by the capture step.
    std::optional<DiagnosticRunGuard> capture;
};

}  // namespace pyrrox::one_click
