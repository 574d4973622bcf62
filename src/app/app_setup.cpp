#include "app/app_setup.h"

#include "app/main_window.h"
#include "app/startup/runtime_state_emitter_start.h"

namespace pyrrox::app {

Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery) {
    (void)run_startup_recovery;
    prepare_main_window(app.shell);
    // The page learns of every runtime change from here on; a thread that
    // cannot start leaves the page with what it asks for itself.
    (void)startup::start_runtime_state_emitter(app);
    return success();
}

}  // namespace pyrrox::app
