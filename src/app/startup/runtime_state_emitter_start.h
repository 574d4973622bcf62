// The runtime-state emitter as app set-up starts it: the thread
// "pyrrox-runtime-state-emitter", nobody joins it, with the running application
// as its host: the shell's window "main", the managed states `SharedState` and
// `KernelProcessState`, and the shell's application-wide events.
//
// The thread keeps references to the application handle: the GUI role keeps
// its application for the life of the process, and the thread itself ends at
// the pass that finds no main window. Whoever ends the application first
// (the process's exit, a test's machine) stops the threads and waits for them:
// a pass still reading files or emitting while the libraries are torn down
// would crash the ending process.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "commands/shell/app_handle.h"
#include "services/control/runtime_state_emitter/runtime_state_emitter.h"
#include "vocabulary/result.h"

namespace pyrrox::app::startup {

class ShellRuntimeStateEmitterHost final : public runtime_state_emitter::RuntimeStateEmitterHost,
                                           public startup_recovery_run::ApplicationEventSink {
public:
    explicit ShellRuntimeStateEmitterHost(commands::AppHandle& app) : app_(app) {}
    bool main_window_exists() override;
    runtime_state::SharedState* shared_state() override;
    kernel_process::KernelProcessState* kernel_process_state() override;
    startup_recovery_run::ApplicationEventSink& events() override { return *this; }
    Result<void> emit(std::string_view event, std::string_view payload) override;

private:
    commands::AppHandle& app_;
};

using StartEmitterThread = std::function<Result<void>(std::string name, std::function<void()> body)>;

// Starts the thread with `run_runtime_state_emitter` on the real clock and
// sleeper. A thread that cannot start is skipped without a record: the
// result is only for tests. `start_thread` is start_detached_thread unless a
// test gives its own.
Result<void> start_runtime_state_emitter(commands::AppHandle& app, const StartEmitterThread& start_thread = {});

// Asks every emitter thread started so far to stop and waits, at most
// `limit`, until they have ended. True when none is left. Later starts run
// as before.
bool stop_runtime_state_emitters(std::chrono::milliseconds limit);

}  // namespace pyrrox::app::startup
