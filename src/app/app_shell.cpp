#include "app/app_shell.h"

#include "foundation/crash_report.h"
#include "foundation/not_built.h"
#include "foundation/perf/capture.h"

namespace pyrrox::app {

Result<void> run_app() {
    crash_report::install_crash_report_hook("gui");
    perf::init_performance_capture(perf::ProcessRole::Gui);
    auto outcome = Result<void>(not_built("the desktop shell (GUI role)"));
    perf::flush_performance_capture();  // what the shell does when its event loop ends
    return outcome;
}

}  // namespace pyrrox::app
