// The front end's `run_full_diagnostics`: the one-click run on the shell, its
// progress to every web view, its answer the report (the run's own, the
// preflight or the handoff report, `reportPath` among its members) or the
// run's text.
#pragma once

#include "commands/shell/app_handle.h"
#include "runtime_state/runtime_view.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "services/diagnostics/one_click/run_options.h"
#include "services/kernel/kernel_process/kernel_process_state.h"
#include "vocabulary/result.h"

namespace pyrrox::commands::diagnostics {

// The run's host over the shell: its emission, the resource folder beside the
// executable, the runtime host's start, the refresh of `get_runtime_state`,
// the settings as `get_settings` reads them.
class ShellOneClickHost final : public one_click::OneClickHost {
public:
    ShellOneClickHost(AppHandle& app, runtime_state::SharedState& state, kernel_process::KernelProcessState& process)
        : app_(app), state_(state), process_(process) {}

    Result<void> emit(std::string_view event, std::string_view payload) override;
    const Clock& clock() override { return system_clock(); }
    Sleeper& sleeper() override { return real_sleeper(); }
    std::optional<platform::Path> resource_folder() override;
    Result<void> ensure_runtime_host_running() override;
    Result<void> refresh_runtime_view() override;
    json::Value settings_snapshot() override;
    runtime_state::SharedState& shared_state() override { return state_; }
    kernel_process::KernelProcessState& process_state() override { return process_; }

private:
    AppHandle& app_;
    runtime_state::SharedState& state_;
    kernel_process::KernelProcessState& process_;
};

// The traffic statistics are named so that the shell hands them over; the run reads them process-wide.
Result<diagnostic_model::DiagnosticReport> run_full_diagnostics(AppHandle& app, runtime_state::SharedState& state,
                                                                kernel_process::KernelProcessState& process,
                                                                TrafficStatsState& stats,
                                                                one_click::DiagnosticRunOptions options);

}  // namespace pyrrox::commands::diagnostics
