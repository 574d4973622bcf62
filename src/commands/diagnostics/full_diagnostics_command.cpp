#include "commands/diagnostics/full_diagnostics_command.h"

#include <utility>

#include "commands/runtime/runtime_command_services.h"
#include "commands/runtime/runtime_state_command.h"
#include "commands/shell/shell_event_sink.h"
#include "services/diagnostics/one_click/full_run.h"
#include "services/control/settings_runtime/settings_outbox.h"
#include "services/kernel/resource_folder/resource_folder.h"

namespace pyrrox::commands::diagnostics {

Result<void> ShellOneClickHost::emit(std::string_view event, std::string_view payload) {
    return app_.shell.emit(event, payload);
}

std::optional<platform::Path> ShellOneClickHost::resource_folder() {
    auto folder = resource_folder::resolve_resource_binaries_dir(std::nullopt);
    if (!folder) return std::nullopt;
    return std::move(folder).value();
}

Result<void> ShellOneClickHost::ensure_runtime_host_running() {
    return runtime::runtime_command_services().ensure_runtime_host_running();
}

Result<void> ShellOneClickHost::refresh_runtime_view() {
    ShellEventSink events(app_.shell);
    auto view = runtime::get_runtime_state(events, state_, process_);
    if (!view) return view.failure();
    return {};
}

json::Value ShellOneClickHost::settings_snapshot() { return settings_runtime::settings_snapshot_value(); }

Result<diagnostic_model::DiagnosticReport> run_full_diagnostics(AppHandle& app, runtime_state::SharedState& state,
                                                                kernel_process::KernelProcessState& process,
                                                                TrafficStatsState&,
                                                                one_click::DiagnosticRunOptions options) {
    ShellOneClickHost host(app, state, process);
    return one_click::execute_full_diagnostics(std::move(options), host);
}

}  // namespace pyrrox::commands::diagnostics
