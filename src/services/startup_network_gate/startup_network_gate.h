// The startup network gate: nothing that reaches the network starts before
// local start-up is ready and a startup recovery run has reached a terminal
// status that allows network requests. A report that does not allow them yet
// makes the gate run startup recovery itself, so it blocks for a whole run:
// callers call it inside their blocking job, never on an asynchronous worker.
// No timer, polling or retry of its own: a refused call returns its text.
#pragma once

#include <functional>

#include "services/kernel_process/kernel_process_state.h"
#include "services/recovery_records/startup_report.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_network_gate {

inline constexpr std::string_view kRecoveryNotTerminal = "startup recovery did not reach a terminal state";

// What the gate reaches: the local start-up gate, the current report and a
// recovery run (the real ones by default).
struct StartupNetworkGateServices {
    std::function<Result<void>()> check_local_startup_ready;
    std::function<recovery_records::StartupRecoveryReport()> load_report;
    std::function<recovery_records::StartupRecoveryReport(kernel_process::KernelProcessState&)> run_recovery;

    static StartupNetworkGateServices real();
};

// The report that lets requests out, or: the local start-up gate's code
// unchanged, "startup recovery did not reach a terminal state", or
// "startup recovery network gate denied status={Status} reason={None|Some("…")}
// errors=["…", …]".
Result<recovery_records::StartupRecoveryReport> require_startup_network_gate(
    kernel_process::KernelProcessState& kernel,
    const StartupNetworkGateServices& services = StartupNetworkGateServices::real());

}  // namespace pyrrox::startup_network_gate
