#include "app/app_setup.h"

#include "app/main_window.h"

namespace pyrrox::app {

Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery) {
    (void)run_startup_recovery;
    prepare_main_window(app.shell);
    return success();
}

}  // namespace pyrrox::app
