// Whether the manual session of this process still owns a live capture: a
// fresh read of the kernel diagnostic log state, without its lock or slot,
// that the worker and the session's recorder ask before keeping anything.
#pragma once

#include <string_view>

#include "services/recording/manual_diagnostics/capture_ownership.h"

namespace pyrrox::diagnostic_live_capture {

// The answer's one type, where the manual session's recording asks it.
using manual_diagnostics::CaptureOwnership;

// Owned while the state runs, its reason is "manual-diagnostics", its owner
// is this process id and instance, and it names this report and capture; not
// owned when the state was read and any of these differs; unreadable when the
// folder, the file (a missing one too) or its reading fails, the file is over
// 1 MiB, or it is no state. Changes nothing. The GUI's start installs it as
// the manual session's test (manual_diagnostics::install_capture_ownership_test).
CaptureOwnership is_kernel_capture_owned_by_manual_session(std::string_view report_id, std::string_view capture_id);

}  // namespace pyrrox::diagnostic_live_capture
