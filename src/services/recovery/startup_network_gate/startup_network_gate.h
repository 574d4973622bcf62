// The startup network gate: nothing that reaches the network starts before
// local start-up is ready and a startup recovery run has reached a terminal
// status that allows network requests. A report that does not allow them yet
// makes the gate run startup recovery itself, so it blocks for a whole run:
// callers call it inside their blocking job, never on an asynchronous worker.
// No timer, polling or retry of its own: a refused call returns its text.
//
// Calls that find no allowing report while a run the gate started is under
// way wait for that run and decide on its report, so a burst of requests on a
// denied network runs recovery once, not once per request; a call that comes
// after the run ended starts a new one, so the gate still opens as soon as a
// run allows.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "services/kernel/kernel_process/kernel_process_state.h"
#include "services/recovery/recovery_records/startup_report.h"
#include "vocabulary/result.h"

namespace pyrrox::startup_network_gate {

inline constexpr std::string_view kRecoveryNotTerminal = "startup recovery did not reach a terminal state";

// The recovery runs the gate started, shared by the callers that arrive while
// one is under way.
class GateRecoveryRuns {
public:
    using Report = recovery_records::StartupRecoveryReport;

    // The report of the run under way when there is one (waiting for its end);
    // otherwise runs `run` on this thread, sharing its report with every call
    // that arrives meanwhile. A run that ended without a report (it threw)
    // leaves its waiters to run one of their own.
    Report run_or_join(const std::function<Report()>& run);

    // Calls waiting for a run under way (for tests).
    std::size_t waiting() const;

private:
    struct Run {
        std::optional<Report> report;
        bool ended = false;
    };
    void finish(const std::shared_ptr<Run>& run, std::optional<Report> report);

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::shared_ptr<Run> current_;
    std::size_t waiting_ = 0;
};

// The process's one record of gate-started runs.
GateRecoveryRuns& gate_recovery_runs();

// What the gate reaches: the local start-up gate, the current report, a
// recovery run and the record of runs under way (the real ones by default).
struct StartupNetworkGateServices {
    std::function<Result<void>()> check_local_startup_ready;
    std::function<recovery_records::StartupRecoveryReport()> load_report;
    std::function<recovery_records::StartupRecoveryReport(kernel_process::KernelProcessState&)> run_recovery;
    GateRecoveryRuns* runs = &gate_recovery_runs();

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
