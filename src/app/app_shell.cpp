#include "app/app_shell.h"

#include <cstdio>

#include "foundation/crash_report.h"
#include "foundation/not_built.h"
#include "foundation/perf/capture.h"
#include "foundation/service_endpoint.h"
#include "platform/process.h"
#include "platform/test_switches.h"

namespace pyrrox::app {

Result<void> run_app() {
    crash_report::install_crash_report_hook("gui");
    perf::init_performance_capture(perf::ProcessRole::Gui);
    // The test switches are checked first: a start that names one this build
    // does not honour ends here, before anything else happens.
    auto command_line = platform::process_command_line();
    if (!command_line) return command_line.failure();
    register_service_endpoint_test_settings();
    if (auto switches = platform::apply_test_switches(*command_line); !switches) {
        std::fprintf(stderr, "pyrrox: %s\n", switches.error().c_str());
        return switches.failure();
    }
    auto outcome = Result<void>(not_built("the desktop shell (GUI role)"));
    perf::flush_performance_capture();  // what the shell does when its event loop ends
    return outcome;
}

}  // namespace pyrrox::app
