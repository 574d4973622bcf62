// App set-up: what the GUI does once its main window exists. Local start-up
// runs it once, from the startup view, with its startup-recovery switch off
// (the network phase runs startup recovery then); a start without windows
// marked for creation runs it at once with the switch on.
//
// In this build it fits the main window to its monitor and makes its close box
// hide it (`prepare_main_window`), then starts the runtime-state emitter's
// thread. The tray menu and the diagnostic resume threads are not built yet;
// the switch is taken but nothing in this build runs startup recovery here.
#pragma once

#include "commands/shell/app_handle.h"
#include "vocabulary/result.h"

namespace pyrrox::app {

Result<void> setup_app_after_startup(commands::AppHandle& app, bool run_startup_recovery);

}  // namespace pyrrox::app
