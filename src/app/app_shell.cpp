#include "app/app_shell.h"

#include "foundation/crash_report.h"
#include "foundation/not_built.h"

namespace pyrrox::app {

Result<void> run_app() {
    crash_report::install_crash_report_hook("gui");
    return not_built("the desktop shell (GUI role)");
}

}  // namespace pyrrox::app
