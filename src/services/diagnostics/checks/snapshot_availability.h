// "snapshot-availability", the first item of the system network takeover
// section: whether the after-connect native snapshot exists and was collected
// cleanly. Only the after snapshot decides; the other two are reported.
#pragma once

#include "services/diagnostics/checks/takeover_inputs.h"
#include "services/diagnostics/model/report.h"

namespace pyrrox::diagnostic_checks {

diagnostic_model::DiagnosticCheckResult check_snapshot_availability(const TakeoverInputs& shared);

}  // namespace pyrrox::diagnostic_checks
