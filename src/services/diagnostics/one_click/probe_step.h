// The run's measurement of the selected node through the connection: the
// throughput probe and then the entry-path A/B probe, each a job on the
// blocking pool that the run awaits (its task counts as waiting meanwhile),
// or the record of why it was not made; the observations "throughput" and
// "media" with their checkpoints; the step's closing event and the run's
// closing deadline check of the stretch.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "foundation/worker_pool.h"
#include "services/diagnostics/model/report.h"
#include "services/diagnostics/one_click/diagnostic_timeline.h"
#include "services/diagnostics/one_click/one_click_host.h"
#include "vocabulary/result.h"

namespace pyrrox::one_click {

inline constexpr const char* kThroughputStage = "throughput";

// A probe as the run calls it: the selected node and the budget left.
using RunProbe = std::function<json::Value(const std::optional<std::string>& node_id, std::chrono::nanoseconds budget)>;

struct RunProbes {
    RunProbe throughput;
    RunProbe media;
    WorkerPool* pool = nullptr;  // none: blocking_pool()
};
// `run_tcp_throughput_probe` and `run_entry_path_ab_probe` on the blocking pool.
RunProbes standard_run_probes();

// What the stretch reads of the run.
struct ProbeStepInputs {
    std::optional<std::string> selected_node_id;  // the baseline's active node
    std::chrono::steady_clock::time_point started;
    std::chrono::nanoseconds budget{0};
    bool connected_after = false;  // the after-connect runtime snapshot's session
    bool media_ab_test = true;
    json::Value after_runtime;
    json::Value kernel_config;
};

// A checkpoint of the run: the handoff report when a cache clear took over.
using RunCheckpoint = std::function<std::optional<diagnostic_model::DiagnosticReport>(std::string_view stage)>;

struct ProbeStepOutcome {
    json::Value throughput;  // the runner input's `throughputProbe`
    json::Value media;       // the runner input's `mediaAbTest`
    // Set when a checkpoint handed off: the run's answer, the rest not run.
    std::optional<diagnostic_model::DiagnosticReport> handoff;
};

// The status and message of the closing event by the throughput result.
struct ThroughputClosing {
    std::string status;
    std::optional<std::string> message;
};
ThroughputClosing throughput_closing_event(const json::Value& throughput);

// Why a probe job gave no value: a panic, else a join that failed (a
// cancellation, a job no thread could start).
json::Value build_throughput_worker_failure(const std::optional<std::string>& node_id, const Error& failure);
json::Value build_media_worker_failure(const std::optional<std::string>& node_id, const Error& failure);

// The stretch, in the run's order; it never fails. The observations gain
// "throughput" and "media"; the mark is set at the closing deadline check.
ProbeStepOutcome run_probe_step(const ProbeStepInputs& inputs, TimedOutMark mark, json::Value& observations,
                                OneClickHost& host, const RunProbes& probes, const RunCheckpoint& checkpoint);

}  // namespace pyrrox::one_click
