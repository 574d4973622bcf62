/*
 * Records the runtime as the connect phase left it and fills the run fields that the probes read
 * next. The collection deadline is checked once, after the snapshot and the kernel summary are
 * taken, so a spent budget is marked and reported but does not cut this step short.
 */
#include "services/diagnostics/one_click/runtime_after_step.h"

#include <string>

#include "services/diagnostics/one_click/after_connect_snapshots.h"
#include "services/diagnostics/one_click/collection_budget.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/throughput/probe_evidence.h"

namespace pyrrox::one_click {

bool check_collection_deadline(std::chrono::steady_clock::time_point start, std::chrono::nanoseconds budget,
                               TimedOutMark mark, const Clock& clock) {
    if (!collection_budget_exhausted(start, budget, clock)) return false;
    // `mark` is passed by value, but its members refer to the caller's flag and stage, so these
    // writes land in the run state.
    mark.timed_out = true;
    // The first stage to find the budget spent keeps its name; a later check must not overwrite
    // it.
    if (!mark.stage) mark.stage = kRuntimeAfterStage;
    return true;
}

void run_runtime_after_step(DiagnosticRunState& run, OneClickHost& host, const RunPhaseServices& phase) {
    emit_diagnostic_progress(host, kRuntimeAfterStage, "采集连接后运行态", "running", 6, std::nullopt);
    run.after_runtime = phase.collectors.runtime_snapshot("after-connect");
    run.kernel_config = phase.kernel_config();
    // Reads the summary stored just above, so the two lines cannot change places.
    run.expected_tun_name = read_expected_tun_name(run.kernel_config);
    const json::Value session = json::member_or_null(run.after_runtime, "sessionActive");
    // The type is tested first because reading a bool from another JSON type throws. A missing,
    // null or non-boolean `sessionActive` counts as no session.
    run.connected_after = session.is_boolean() && session.get<bool>();
    if (check_collection_deadline(run.started, run.budget, TimedOutMark{run.budget_exhausted, run.timed_out_stage},
                                  host.clock())) {
        emit_diagnostic_progress(host, kDeadlineStep, kDeadlineSkipCollection, "warn", 8,
                                 std::string(kMsgBudget) + std::to_string(diagnostic_throughput::whole_ms(run.budget)));
    }
}

}  // namespace pyrrox::one_click
