// Runner input documents of earlier versions carried two members under older
// names. The folding moves them to their current names before the document is
// read, so that no legacy key reaches the reader.
#pragma once

#include "foundation/json/value.h"

namespace pyrrox::diagnostic_model {

// Only for an object, in two groups in this order: `singBoxConfigSummaryAfter`
// from `kernelConfigSummaryAfter` then `xrayConfigSummaryAfter`, then
// `singBoxDiagnosticLogs` from `kernelDiagnosticLogs` then
// `xrayDiagnosticLogs`. Each legacy member is removed; its value (null too)
// is stored under the current name only when the object has none yet. So the
// current name wins, then the `kernel…` one. Another document is left as is.
void fold_legacy_runner_input_keys(json::Value& document);

}  // namespace pyrrox::diagnostic_model
