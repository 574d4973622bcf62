// The one way the kernel diagnostic log state changes: the process-wide slot,
// then the lock file, one read, the caller's check and change, one write, and
// the slot filled with what was written (or emptied when the caller asks);
// the lock and then the slot released on every path. Every writer (launch
// preparation, attach and launch error in the process that starts the kernel;
// capture start and finish in the GUI) goes through it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "services/kernel/live_capture/diagnostic_log_state.h"
#include "vocabulary/result.h"
#include "vocabulary/uuid.h"
#include "foundation/uuid_v4.h"

namespace pyrrox::kernel_live_capture {

// What a change asks of the protocol once its work is done.
struct StateUpdate {
    std::optional<KernelDiagnosticLogState> write;  // none: nothing is written
    // Empty the slot (after a successful write, or at once without one);
    // otherwise a written state becomes the slot's copy.
    bool empty_slot = false;
};

// `read` is the file's state (none: no file); `slot` the process's copy,
// which the work may use or change. A failure of the work ends the update with
// nothing written.
using StateWork = std::function<Result<StateUpdate>(std::optional<KernelDiagnosticLogState> read,
                                                    std::optional<KernelDiagnosticLogState>& slot)>;

// `lock_error`: the text when the slot's mutex is broken. A failed write
// leaves the slot as the work left it, so a state taken from the slot is
// never lost by a write that did not happen.
Result<void> update_kernel_diagnostic_state(std::string_view lock_error, const StateWork& work,
                                            Clock& clock = system_clock(), Sleeper& sleeper = real_sleeper());

// This process instance's id: a version-4 UUID in hyphenated lower case, made
// on first use and the same for the rest of the process. A failing random
// source is the caller's failure; the next call tries again.
Result<std::string> process_instance_id(const uuid::RandomSource& source = uuid::system_random_source());

}  // namespace pyrrox::kernel_live_capture
