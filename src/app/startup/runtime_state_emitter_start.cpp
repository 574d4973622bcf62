#include "app/startup/runtime_state_emitter_start.h"

#include <memory>

#include "foundation/thread.h"

namespace pyrrox::app::startup {

bool ShellRuntimeStateEmitterHost::main_window_exists() {
    return app_.shell.window_exists(runtime_state_emitter::kMainWindowLabel);
}

runtime_state::SharedState* ShellRuntimeStateEmitterHost::shared_state() {
    return app_.states.get<runtime_state::SharedState>();
}

kernel_process::KernelProcessState* ShellRuntimeStateEmitterHost::kernel_process_state() {
    return app_.states.get<kernel_process::KernelProcessState>();
}

Result<void> ShellRuntimeStateEmitterHost::emit(std::string_view event, std::string_view payload) {
    return app_.shell.emit(event, payload);
}

Result<void> start_runtime_state_emitter(commands::AppHandle& app, const StartEmitterThread& start_thread) {
    auto body = [&app] {
        ShellRuntimeStateEmitterHost host(app);
        runtime_state_emitter::run_runtime_state_emitter(host, system_clock(), real_sleeper());
    };
    std::string name(runtime_state_emitter::kEmitterThreadName);
    if (start_thread) return start_thread(std::move(name), std::move(body));
    return start_detached_thread(std::move(name), std::move(body));
}

}  // namespace pyrrox::app::startup
