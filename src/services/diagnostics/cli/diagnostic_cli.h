#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "platform/files.h"
#include "runtime_state/persisted_state.h"
#include "services/diagnostics/cli/cleanup_command.h"
#include "services/diagnostics/cli/cli_output.h"
#include "services/diagnostics/cli/runtime_report.h"
#include "services/diagnostics/proxy_diagnostics/diagnostics_report.h"
#include "services/network/windows_native/native_network_state.h"
#include "vocabulary/result.h"

namespace pyrrox::diagnostic_cli {

// What the mode reaches beyond its own code; `real()` is the process's own.
struct DiagnosticCliServices {
    CliOutputStream output;
    const Clock* clock = nullptr;
    // A fresh log file path for a prefix (the file is not created).
    std::function<Result<platform::Path>(std::string_view)> log_file_path;
    // Through the runtime state store: its locks, its bounded strict readers.
    std::function<Result<runtime_state::PersistedRuntimeState>()> load_runtime_state;
    std::function<Result<windows_native::NativeNetworkState>()> measure_native_network_state;
    // The probe's sites (the build's own) and the system proxy reader.
    proxy_diagnostics::DiagnosticsSources proxy_sources;
    RuntimeReportSources runtime_sources;
    // Network recovery's clear in this process (no uninstall, no parent
    // identity): recovery runs above this family, so the process entry hands it.
    ClearNetworkResidue clear_network_residue;

    static DiagnosticCliServices real();
};

// The diagnostic command-line mode, given the whole command line: one document
// printed, success or the failure text (the process exits with 0 or 1).
Result<void> run_diagnostic_cli(const std::vector<std::string>& args, const DiagnosticCliServices& services);

}  // namespace pyrrox::diagnostic_cli
