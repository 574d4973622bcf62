#include "services/recovery/startup_network_gate/startup_network_gate.h"

#include "services/gui/local_startup/local_startup_status.h"
#include "services/recovery/startup_recovery_run/recovery_entry.h"
#include "services/recovery/startup_recovery_run/report_loader.h"
#include "vocabulary/text.h"

namespace pyrrox::startup_network_gate {

using recovery_records::StartupRecoveryReport;
using startup_recovery::StartupRecoveryStatus;

GateRecoveryRuns::Report GateRecoveryRuns::run_or_join(const std::function<Report()>& run) {
    std::unique_lock lock(mutex_);
    if (auto under_way = current_) {
        ++waiting_;
        ended_.wait(lock, [&] { return under_way->ended; });
        --waiting_;
        if (under_way->report) return *under_way->report;
        lock.unlock();
        return run();
    }
    auto mine = std::make_shared<Run>();
    current_ = mine;
    lock.unlock();
    Report report;
    try {
        report = run();
    } catch (...) {
        finish(mine, std::nullopt);
        throw;
    }
    finish(mine, report);
    return report;
}

void GateRecoveryRuns::finish(const std::shared_ptr<Run>& run, std::optional<Report> report) {
    {
        std::lock_guard lock(mutex_);
        run->report = std::move(report);
        run->ended = true;
        if (current_ == run) current_.reset();
    }
    ended_.notify_all();
}

std::size_t GateRecoveryRuns::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

GateRecoveryRuns& gate_recovery_runs() {
    // Never destroyed: a gate call on a thread nobody joins may still use it
    // while the process ends.
    static auto* runs = new GateRecoveryRuns();
    return *runs;
}

StartupNetworkGateServices StartupNetworkGateServices::real() {
    StartupNetworkGateServices services;
    services.check_local_startup_ready = [] { return local_startup::check_local_startup_ready(); };
    services.load_report = [] { return startup_recovery_run::load_startup_recovery_report(); };
    services.run_recovery = [](kernel_process::KernelProcessState& kernel) {
        return startup_recovery_run::enter_startup_recovery(kernel, std::nullopt);
    };
    return services;
}

Result<StartupRecoveryReport> require_startup_network_gate(kernel_process::KernelProcessState& kernel,
                                                           const StartupNetworkGateServices& services) {
    if (auto ready = services.check_local_startup_ready(); !ready) return ready.failure();
    auto report = services.load_report();
    if (report.status != StartupRecoveryStatus::NotStarted && report.network_requests_allowed) return report;

    // No terminal status yet, or one that denies the network: a run of our own
    // (it waits for one already running first), or the one a call before us
    // started and that is still under way.
    auto run = [&] { return services.run_recovery(kernel); };
    report = services.runs ? services.runs->run_or_join(run) : run();
    if (report.status == StartupRecoveryStatus::NotStarted) return fail(std::string(kRecoveryNotTerminal));
    if (report.network_requests_allowed) return report;

    std::string text = "startup recovery network gate denied status=";
    text += startup_recovery::status_message_name(report.status);
    text += " reason=";
    text += report.baseline_failure_reason ? "Some(" + text::debug_quoted(*report.baseline_failure_reason) + ")"
                                           : std::string("None");
    text += " errors=";
    text += text::debug_quoted_list(report.errors);
    return fail(std::move(text));
}

}  // namespace pyrrox::startup_network_gate
