// What a one-click run needs of the desktop shell. The command binds it to the
// shell; tests pass doubles.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/json/value.h"
#include "platform/files.h"
#include "runtime_state/runtime_view.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

class OneClickHost {
public:
    virtual ~OneClickHost() = default;
    // One event to every web view and in-process listener; the payload is JSON text.
    virtual Result<void> emit(std::string_view event, std::string_view payload) = 0;
    virtual const Clock& clock() = 0;
    virtual Sleeper& sleeper() = 0;
    // The application's resource folder; none when the shell cannot give it.
    virtual std::optional<platform::Path> resource_folder() = 0;
    virtual Result<void> ensure_runtime_host_running() = 0;
    // The shared runtime view made to follow the persisted state; the view
    // itself is not needed, only the text of a refresh that failed.
    virtual Result<void> refresh_runtime_view() = 0;
    // The settings as `get_settings` reads them, for the final snapshot.
    virtual json::Value settings_snapshot() = 0;
    // The shell's managed states the run reads (its traffic statistics stay with the command).
    virtual runtime_state::SharedState& shared_state() = 0;
    virtual kernel_process::KernelProcessState& process_state() = 0;
};

}  // namespace pyrrox::one_click
