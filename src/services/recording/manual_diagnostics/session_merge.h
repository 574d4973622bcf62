// Two copies of one session made one: the report path taken when missing, the
// events united by `at|key|message`, one live routing sample chosen (the
// newer of one capture, else the one whose capture still owns the kernel
// diagnostic log capture, else as `prefer_other` says), the segments pruned
// and the events ordered by `at`. Copies of two reports are not merged.
#pragma once

#include "services/recording/manual_diagnostics/session_records.h"

namespace pyrrox::manual_diagnostics::store {

// `other` merged into `target`; `target` unchanged when the report ids
// differ. `prefer_other` decides between samples of two captures when both or
// neither is owned: the reader of the copies and the report-bound recording
// pass false, the cache taking a session read from disk true. Ownership is
// asked (capture_ownership.h) only where the choice depends on it.
void merge_manual_diagnostic_sessions(ManualDiagnosticSession& target, ManualDiagnosticSession other,
                                      bool prefer_other);

}  // namespace pyrrox::manual_diagnostics::store
