// The one flag that lets a single manual-diagnostics operation of this process
// run at a time: the start, the stop and the resume claim it by
// compare-and-exchange and give it back when they end.
#pragma once

#include <atomic>

namespace pyrrox::diagnostic_manual_control {

// The process's, never destroyed.
std::atomic<bool>& manual_diagnostics_operation_busy();

// True when this call turned the flag from clear to set.
bool claim_manual_diagnostics_operation(std::atomic<bool>& busy = manual_diagnostics_operation_busy());

}  // namespace pyrrox::diagnostic_manual_control
