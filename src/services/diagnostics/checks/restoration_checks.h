// The two checks of whether a diagnostics run left the user's state as it
// found it: "diagnostic-node-selection-invariant" (the node selected before
// the run used and restored) and "diagnostic-runtime-restoration" (the
// connection intent and session restored, or a runtime already failing before
// the run left exactly as it was). Details are an unchanged copy of
// `nodeSelectionInvariant`, annotated. Pure; never fail.
#pragma once

#include "services/diagnostics/model/report.h"
#include "services/diagnostics/model/runner_input.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticCheckResult check_node_selection_invariant(const diagnostic_model::RunnerInput& input);

// Whether the run found the runtime already in error, mutated nothing and
// every snapshot shows the same state: thirteen tests, the first failing one
// ends it.
bool is_preserved_preexisting_failure(const diagnostic_model::RunnerInput& input);

diagnostic_model::DiagnosticCheckResult check_runtime_restoration(const diagnostic_model::RunnerInput& input);

}  // namespace pyrrox::diagnostic_checks
