/*
 * Runs the throughput probe and then the media probe, and turns the throughput result into the
 * step's closing progress event. Each probe is either skipped with a reason or run as a pool job
 * that is awaited, and a job that fails becomes a limited result instead of an error. Results go
 * into observations before the checkpoint that follows them, and a handoff returned there ends the
 * step at once. At the end the collection budget is tested again.
 */
#include "services/diagnostics/one_click/probe_step.h"

#include <fmt/format.h>
#include <utility>

#include "foundation/not_built.h"
#include "services/diagnostics/assembly/diagnostic_budget.h"
#include "services/diagnostics/one_click/collection_budget.h"
#include "services/diagnostics/one_click/progress.h"
#include "services/diagnostics/one_click/progress_texts.h"
#include "services/diagnostics/throughput/entry_path_ab_probe.h"
#include "services/diagnostics/throughput/probe_evidence.h"
#include "services/diagnostics/throughput/tcp_throughput_probe.h"

namespace pyrrox::one_click {

namespace {

// The budget and throughput worker codes are both written into results and compared in
// throughput_closing_event, so the two uses must share these constants or the wrong message is
// chosen.
constexpr const char* kBudgetExhausted = "diagnostic_budget_exhausted";
constexpr const char* kNotConnected = "runtime_not_connected";
constexpr const char* kThroughputPanicked = "throughput_worker_panicked";
constexpr const char* kThroughputJoinFailed = "throughput_worker_join_failed";
constexpr const char* kMediaPanicked = "media_ab_test_worker_panicked";
constexpr const char* kMediaJoinFailed = "media_ab_test_worker_join_failed";
constexpr std::string_view kThroughputClosingLabel = "检测当前节点 TCP 下载能力与 YouTube 入口路径";
constexpr std::uint32_t kThroughputCurrent = 7;
constexpr std::uint32_t kDeadlineCurrent = 9;

json::Value throughput_skip(const std::optional<std::string>& node_id, const char* reason) {
    return json::Value{{"status", "skipped"}, {"reason", reason}, {"selectedNodeId", json::or_null(node_id)}};
}

// Carries the same two flags as build_media_worker_failure, so a reader finds them whether the
// probe was skipped or its job failed.
json::Value media_skip(const std::optional<std::string>& node_id, const char* reason) {
    return json::Value{{"status", "skipped"},
                       {"reason", reason},
                       {"selectedNodeId", json::or_null(node_id)},
                       {"viaLocalProxy", true},
                       {"changesRuntimeIntent", false}};
}

// Separates a job that panicked from one whose join failed in another way; the two get different
// reason codes.
bool panicked(const Error& failure) { return failure.code == kTaskPanicked; }

// The probe as a job on the pool, awaited: its value, or how the job failed.
Result<json::Value> run_on_pool(const RunProbe& probe, const ProbeStepInputs& inputs, WorkerPool& pool,
                                const Clock& clock) {
    // Worked out anew for each probe, so the media probe gets what the throughput probe left. With
    // 60 s in all and 45 s gone, about 15 s remain. Delay between this point and the job's start
    // is not deducted.
    const auto budget =
        diagnostic_assembly::remaining_diagnostic_budget(inputs.started, inputs.budget, std::chrono::nanoseconds{0},
                                                         clock);
    // The job owns copies of the probe, the node id and the budget, so it holds no reference to
    // inputs.
    JoinHandle<json::Value> handle =
        pool.spawn([probe, node_id = inputs.selected_node_id, budget] { return probe(node_id, budget); });
    return handle.join();
}

// Pads as well as rounds: 12.3 becomes "12.30".
std::string two_decimals(double value) { return fmt::format("{:.2f}", value); }

}  // namespace

// The null pool makes run_probe_step fall back to blocking_pool().
RunProbes standard_run_probes() {
    return RunProbes{[](const std::optional<std::string>& node_id, std::chrono::nanoseconds budget) {
                         return diagnostic_throughput::run_tcp_throughput_probe(node_id, budget);
                     },
                     [](const std::optional<std::string>& node_id, std::chrono::nanoseconds budget) {
                         return diagnostic_throughput::run_entry_path_ab_probe(node_id, budget);
                     },
                     nullptr};
}

// Uses limited, not error, because the job failed and the probe gave no measurement.
// throughput_closing_event recognises the reason and picks the worker message.
json::Value build_throughput_worker_failure(const std::optional<std::string>& node_id, const Error& failure) {
    return json::Value{{"status", "limited"},
                       {"reason", panicked(failure) ? kThroughputPanicked : kThroughputJoinFailed},
                       {"error", failure.message},
                       {"selectedNodeId", json::or_null(node_id)},
                       {"viaLocalProxy", true},
                       {"timingSource", "worker_join_failed"}};
}

json::Value build_media_worker_failure(const std::optional<std::string>& node_id, const Error& failure) {
    return json::Value{{"status", "limited"},
                       {"reason", panicked(failure) ? kMediaPanicked : kMediaJoinFailed},
                       {"error", failure.message},
                       {"selectedNodeId", json::or_null(node_id)},
                       {"viaLocalProxy", true},
                       {"changesRuntimeIntent", false}};
}

// Maps a throughput result to a progress status and an optional message. The order of tests
// matters: the build check comes first, since its limited or skipped status would otherwise match
// a more general branch below.
ThroughputClosing throughput_closing_event(const json::Value& throughput) {
    // A missing member reads as null, which equals none of the known statuses and so ends at the
    // invalid message.
    const json::Value status = json::member_or_null(throughput, "status");
    const json::Value reason = json::member_or_null(throughput, "reason");
    auto text = [](std::string_view fixed) { return std::optional<std::string>(std::string(fixed)); };
    // A probe this build has no endpoint for measured nothing: it says so,
    // as a step that could not do its work, never as a missing connection.
    if ((status == "limited" || status == "skipped") && reason.is_string() &&
        says_not_available_in_this_build(reason.get<std::string>())) {
        return {"warn", reason.get<std::string>()};
    }
    if (status == "ok") {
        const json::Value average = json::member_or_null(throughput, "averageMbps");
        // Success without a numeric average still closes as done, just without a message. An
        // averageMbps of 48.5 is shown as "48.50 Mbps".
        if (!average.is_number()) return {"done", std::nullopt};
        return {"done", std::string(kMsgThroughputAverage) + two_decimals(average.get<double>()) + " Mbps"};
    }
    if (status == "skipped") {
        // A spent budget is no missing connection: the message says which.
        return {"done", text(reason == kBudgetExhausted ? kMsgThroughputBudgetSkipped : kMsgThroughputSkipped)};
    }
    if (status == "limited") {
        // The run's own record of a probe job that failed names no identity change.
        const bool worker_failed = reason == kThroughputPanicked || reason == kThroughputJoinFailed;
        return {"warn", text(worker_failed ? kMsgThroughputWorkerFailed : kMsgThroughputLimited)};
    }
    if (status == "partial") return {"warn", text(kMsgThroughputPartial)};
    if (status == "error") {
        const json::Value error_class = json::member_or_null(throughput, "errorClass");
        return {"failed", std::string(kMsgThroughputFailed) +
                              (error_class.is_string() ? error_class.get<std::string>() : std::string("unknown"))};
    }
    // Reached by a missing or unknown status, so a new status needs its own branch above or it is
    // shown as a failure.
    return {"failed", text(kMsgThroughputInvalid)};
}

ProbeStepOutcome run_probe_step(const ProbeStepInputs& inputs, TimedOutMark mark, json::Value& observations,
                                OneClickHost& host, const RunProbes& probes, const RunCheckpoint& checkpoint) {
    WorkerPool& pool = probes.pool ? *probes.pool : blocking_pool();
    const Clock& clock = host.clock();
    const auto& node_id = inputs.selected_node_id;
    ProbeStepOutcome outcome;
    // The label is read straight from the lookup's result, so kThroughputStage has to stay in the
    // progress step table.
    emit_diagnostic_progress(host, kThroughputStage, find_progress_step(kThroughputStage)->label, "running",
                             kThroughputCurrent, std::nullopt);

    // The budget is tested before the connection, so a run that is both out of time and
    // disconnected reports the budget as the reason.
    if (mark.timed_out) {
        outcome.throughput = throughput_skip(node_id, kBudgetExhausted);
    } else if (!inputs.connected_after) {
        outcome.throughput = throughput_skip(node_id, kNotConnected);
    } else {
        Result<json::Value> measured = run_on_pool(probes.throughput, inputs, pool, clock);
        outcome.throughput =
            measured ? std::move(measured).value() : build_throughput_worker_failure(node_id, measured.failure());
    }
    // Stored before the checkpoint, so a handoff taken there can include this measurement.
    observations[kThroughputStage] = json::Value{
        {"runtime", inputs.after_runtime}, {"kernelConfig", inputs.kernel_config}, {"throughput", outcome.throughput}};
    // The assignment is the test: a returned report ends the step with media unset and no closing
    // event sent.
    if ((outcome.handoff = checkpoint(kThroughputStage))) return outcome;

    // The option comes first, so a disabled media test says disabled_by_option even when time has
    // run out or the runtime is not connected.
    if (!inputs.media_ab_test) {
        outcome.media = media_skip(node_id, "disabled_by_option");
    } else if (mark.timed_out) {
        outcome.media = media_skip(node_id, kBudgetExhausted);
    } else if (!inputs.connected_after) {
        outcome.media = media_skip(node_id, kNotConnected);
    } else {
        Result<json::Value> measured = run_on_pool(probes.media, inputs, pool, clock);
        outcome.media = measured ? std::move(measured).value() : build_media_worker_failure(node_id, measured.failure());
    }
    observations["media"] = outcome.media;
    if ((outcome.handoff = checkpoint("media"))) return outcome;

    // Depends on the throughput result alone; a failed media probe does not change it. Because it
    // is sent after both probes, the step shows as running until the media probe has ended too.
    ThroughputClosing closing = throughput_closing_event(outcome.throughput);
    emit_diagnostic_progress(host, kThroughputStage, kThroughputClosingLabel, closing.status, kThroughputCurrent,
                             std::move(closing.message));

    // Catches a budget used up during this step. A run already marked as timed out gets no second
    // deadline event from here, and a stage already recorded is kept.
    if (!mark.timed_out && collection_budget_exhausted(inputs.started, inputs.budget, clock)) {
        mark.timed_out = true;
        if (!mark.stage) mark.stage = kThroughputStage;
        emit_diagnostic_progress(host, kDeadlineStep, kDeadlineSafeRecovery, "warn", kDeadlineCurrent,
                                 std::string(kMsgBudget) + std::to_string(diagnostic_throughput::whole_ms(inputs.budget)));
    }
    return outcome;
}

}  // namespace pyrrox::one_click
