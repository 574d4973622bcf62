/*
 * Runs run_probe_step with doubles for the throughput and media probes and a host whose clock
 * moves only when told to. Each test sets the inputs, calls run(), and reads the outcome, the
 * observations, the checkpoints and the progress events. The step decides for each probe whether
 * to run or skip it, stores its record, offers a checkpoint where a handoff may end the stretch,
 * and closes with a throughput event and a deadline check. The last tests call the failure record
 * builders and the closing event function directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/worker_pool.h"
#include "services/diagnostics/one_click/probe_doubles.h"
#include "services/diagnostics/one_click/probe_step.h"
#include "services/diagnostics/one_click/recording_host.h"

namespace pyrrox::one_click {
namespace probe_step_test {

using namespace std::chrono_literals;
using json::Value;
using test_support::ProbeDoubles;
using test_support::RecordingHost;

// timed_out, stage and observations are handed to the step and keep their values between run()
// calls in one test. A test that runs twice has to reset what it wants fresh, including
// probes.calls and host.events.
struct ProbeStepFixture : ::testing::Test {
    RecordingHost host;
    WorkerPool pool{PoolPolicy{"probe-step-test", 2, 4, 0, 1000ms}};
    ProbeDoubles probes;
    ProbeStepInputs inputs;
    bool timed_out = false;
    std::optional<std::string> stage;
    Value observations = Value{{"start", Value::object()}};
    std::vector<std::string> checkpoints;
    // Name of the checkpoint that answers with a report; while empty, none does.
    std::optional<std::string> hand_off_at;

    ProbeStepFixture() {
        inputs.selected_node_id = "node-a";
        // Read once from the host's clock, so the budget left is 30 s minus whatever a test or a
        // probe has advanced since, also across several runs.
        inputs.started = host.time.steady_now();
        inputs.budget = 30s;
        inputs.connected_after = true;
        inputs.after_runtime = Value{{"label", "after-connect"}, {"sessionActive", true}};
        inputs.kernel_config = Value{{"inbounds", Value::array()}};
    }

    ProbeStepOutcome run() {
        return run_probe_step(inputs, {timed_out, stage}, observations, host, probes.bind(host, pool),
                              [this](std::string_view at) -> std::optional<diagnostic_model::DiagnosticReport> {
                                  // The name is recorded before the decision, so a checkpoint that
                                  // hands off is listed too. An empty hand_off_at never equals a
                                  // name, and the empty result lets the step go on.
                                  checkpoints.emplace_back(at);
                                  if (hand_off_at != at) return std::nullopt;
                                  diagnostic_model::DiagnosticReport report;
                                  report.report_path = "handoff.txt";
                                  return report;
                              });
    }

    // Reads calls without the mutex, so use it only after run() has returned.
    std::vector<std::string> probe_names() {
        std::vector<std::string> out;
        for (const auto& call : probes.calls) out.push_back(call.probe);
        return out;
    }
};

TEST_F(ProbeStepFixture, WhichProbesRunAndTheRecordsOfThoseThatDoNot) {
    const Value node = "node-a";
    const Value throughput_budget_skip{{"status", "skipped"}, {"reason", "diagnostic_budget_exhausted"},
                                       {"selectedNodeId", node}};
    const Value throughput_not_connected{{"status", "skipped"}, {"reason", "runtime_not_connected"},
                                         {"selectedNodeId", node}};
    // A skipped media record carries two fields the skipped throughput record lacks, viaLocalProxy
    // and changesRuntimeIntent.
    auto media_skip = [&](const char* reason) {
        return Value{{"status", "skipped"}, {"reason", reason}, {"selectedNodeId", node}, {"viaLocalProxy", true},
                     {"changesRuntimeIntent", false}};
    };
    struct Case {
        const char* what;
        bool timed_out, connected, media_option;
        std::vector<std::string> probes_run;
        Value throughput, media;
    };
    // A fresh set of doubles, used only as the source of the values the probes return by default.
    const ProbeDoubles defaults;
    // For media, the switched-off option wins over both other reasons: with the budget spent or
    // the runtime not connected, it still says disabled_by_option. Throughput ignores that option
    // and runs whenever there is a connection and the budget flag is not set.
    const std::vector<Case> cases = {
        {"budget spent", true, true, true, {}, throughput_budget_skip, media_skip("diagnostic_budget_exhausted")},
        {"budget spent, option off", true, true, false, {}, throughput_budget_skip, media_skip("disabled_by_option")},
        {"not connected", false, false, true, {}, throughput_not_connected, media_skip("runtime_not_connected")},
        {"not connected, option off", false, false, false, {}, throughput_not_connected,
         media_skip("disabled_by_option")},
        {"connected, option off", false, true, false, {"throughput"}, defaults.throughput_value,
         media_skip("disabled_by_option")},
        {"connected", false, true, true, {"throughput", "media"}, defaults.throughput_value, defaults.media_value},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        probes.calls.clear();
        // Assigned for each case because the flag is shared with the step and would otherwise
        // carry over from the case before.
        timed_out = c.timed_out;
        inputs.connected_after = c.connected;
        inputs.media_ab_test = c.media_option;
        const ProbeStepOutcome outcome = run();
        EXPECT_EQ(probe_names(), c.probes_run);
        EXPECT_EQ(outcome.throughput, c.throughput);
        EXPECT_EQ(outcome.media, c.media);
        EXPECT_FALSE(outcome.handoff);
        // The throughput observation is wrapped together with the runtime and kernel config it was
        // measured under, while media is stored bare. Skipped records are stored in the same way
        // as real ones.
        EXPECT_EQ(observations["throughput"], (Value{{"runtime", inputs.after_runtime},
                                                     {"kernelConfig", inputs.kernel_config},
                                                     {"throughput", c.throughput}}));
        EXPECT_EQ(observations["media"], c.media);
        // The step adds to the observations it is given and must leave earlier entries in place.
        EXPECT_TRUE(observations.contains("start"));
    }
}

TEST_F(ProbeStepFixture, TheProbesRunOneAfterTheOtherEachOnTheBudgetLeft) {
    inputs.selected_node_id.reset();
    // The start was taken in the constructor, so 30 s - 4 s leaves 26 s for throughput; its 11 s
    // then leave 15 s for media.
    host.time.advance(4s);
    probes.throughput_takes = 11s;
    const ProbeStepOutcome outcome = run();
    ASSERT_EQ(probe_names(), (std::vector<std::string>{"throughput", "media"}));
    EXPECT_EQ(probes.calls[0].budget, 26s);
    EXPECT_EQ(probes.calls[1].budget, 15s) << "the media probe gets what the throughput probe left";
    EXPECT_EQ(probes.calls[0].node_id, std::nullopt);
    EXPECT_EQ(probes.calls[1].node_id, std::nullopt);
    // Each probe has its own checkpoint, in the order the probes run.
    EXPECT_EQ(checkpoints, (std::vector<std::string>{"throughput", "media"}));

    const auto events = host.progress();
    ASSERT_EQ(events.size(), 2u) << "no event while a probe runs, no deadline while budget is left";
    EXPECT_EQ(events[0]["step"], "throughput");
    EXPECT_EQ(events[0]["status"], "running");
    EXPECT_EQ(events[0]["current"], 7);
    EXPECT_EQ(events[1]["step"], "throughput");
    EXPECT_EQ(events[1]["label"], "检测当前节点 TCP 下载能力") << "the step's own label replaces the longer one";
    EXPECT_EQ(events[1]["status"], "done");
    // The average of 37.456 is rounded to two decimals, giving 37.46.
    EXPECT_EQ(events[1]["message"], "平均下载能力 37.46 Mbps");
    EXPECT_EQ(events[1]["current"], 7);
    EXPECT_FALSE(timed_out);
}

TEST_F(ProbeStepFixture, APanickedProbeBecomesItsRecordAndTheRunGoesOn) {
    probes.throughput_throws = true;
    const ProbeStepOutcome outcome = run();
    EXPECT_EQ(probe_names(), (std::vector<std::string>{"throughput", "media"})) << "the media probe still runs";
    // Asserted first, since the checks below look up fields by name.
    ASSERT_TRUE(outcome.throughput.is_object());
    EXPECT_EQ(outcome.throughput["status"], "limited");
    EXPECT_EQ(outcome.throughput["reason"], "throughput_worker_panicked");
    EXPECT_EQ(outcome.throughput["timingSource"], "worker_join_failed");
    EXPECT_EQ(outcome.throughput["viaLocalProxy"], true);
    EXPECT_FALSE(outcome.throughput.contains("changesRuntimeIntent"));
    // The text holds a task number that the test does not fix, so it is checked in pieces: how it
    // starts, the word "panicked", and the message of the exception the probe threw.
    const std::string error = outcome.throughput["error"];
    EXPECT_EQ(error.rfind("task ", 0), 0u) << error;
    EXPECT_NE(error.find("panicked"), std::string::npos) << error;
    EXPECT_NE(error.find("probe throughput broke"), std::string::npos) << error;
    EXPECT_EQ(outcome.media, probes.media_value);
    const auto events = host.progress();
    // The closing event describes the throughput result, so it turns to warn here although the
    // media probe succeeded.
    EXPECT_EQ(events.back()["status"], "warn");
    EXPECT_EQ(events.back()["message"], "TCP 下载能力采样任务异常结束，吞吐结果仅作受限证据");

    // The second half swaps the failing probe. Calls and events from the first run are not read
    // again.
    probes.calls.clear();
    probes.throughput_throws = false;
    probes.media_throws = true;
    const ProbeStepOutcome media_failed = run();
    EXPECT_EQ(media_failed.media["reason"], "media_ab_test_worker_panicked");
    EXPECT_EQ(media_failed.media["changesRuntimeIntent"], false);
    // The two failure records differ in one field each way: timingSource belongs to throughput
    // only, changesRuntimeIntent to media only.
    EXPECT_FALSE(media_failed.media.contains("timingSource"));
    EXPECT_EQ(observations["media"], media_failed.media);
}

// The reason depends on the kind of error. An error of kind kTaskPanicked gives the
// "_worker_panicked" ending; a cancelled task or a thread that could not start gives
// "_worker_join_failed". The error's message is carried over as it is, and a missing node id
// becomes null.
TEST(ProbeWorkerFailureTest, AJoinThatFailedWithoutAPanic) {
    const Error cancelled = detail::cancelled_failure(7);
    EXPECT_EQ(build_throughput_worker_failure("node-a", cancelled),
              (Value{{"status", "limited"}, {"reason", "throughput_worker_join_failed"}, {"error", cancelled.message},
                     {"selectedNodeId", "node-a"}, {"viaLocalProxy", true}, {"timingSource", "worker_join_failed"}}));
    const Error no_thread = detail::start_failure(8, "Resource temporarily unavailable");
    EXPECT_EQ(build_media_worker_failure(std::nullopt, no_thread),
              (Value{{"status", "limited"}, {"reason", "media_ab_test_worker_join_failed"}, {"error", no_thread.message},
                     {"selectedNodeId", nullptr}, {"viaLocalProxy", true}, {"changesRuntimeIntent", false}}));
    EXPECT_EQ(build_throughput_worker_failure(std::nullopt, fail(kTaskPanicked, "task 9 panicked"))["reason"],
              "throughput_worker_panicked");
}

TEST_F(ProbeStepFixture, AHandoffAtACheckpointEndsTheStretchThere) {
    hand_off_at = "throughput";
    const ProbeStepOutcome at_throughput = run();
    ASSERT_TRUE(at_throughput.handoff);
    EXPECT_EQ(at_throughput.handoff->report_path, "handoff.txt");
    EXPECT_EQ(probe_names(), (std::vector<std::string>{"throughput"})) << "no media probe after the handoff";
    // The record is stored before the checkpoint is asked, so a handoff report can still draw on
    // the result of the probe that just ended.
    EXPECT_EQ(observations["throughput"]["throughput"], probes.throughput_value);
    EXPECT_FALSE(observations.contains("media"));
    // The one event is the opening "running" one.
    EXPECT_EQ(host.progress().size(), 1u) << "no closing event";

    hand_off_at = "media";
    // Cleared so that the count below covers this run alone.
    host.events.clear();
    const ProbeStepOutcome at_media = run();
    ASSERT_TRUE(at_media.handoff);
    EXPECT_EQ(observations["media"], probes.media_value);
    // Even with both probes finished there is only the opening event: the closing throughput event
    // comes after the media checkpoint, not straight after its own probe.
    EXPECT_EQ(host.progress().size(), 1u);
}

TEST_F(ProbeStepFixture, TheClosingDeadlineCheck) {
    // 4 s gone before the start plus 27 s of media make 31 s, past the budget of 30 s. The overrun
    // is noticed only in the check after the probes, so media itself still completes.
    probes.media_takes = 27s;
    host.time.advance(4s);
    run();
    EXPECT_TRUE(timed_out);
    // The stage noted for the overrun is "throughput", although the media probe used up the time.
    EXPECT_EQ(stage, "throughput");
    const auto events = host.progress();
    // Opening event, closing event, then the deadline, which comes last and carries its own step
    // number.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["step"], "deadline");
    EXPECT_EQ(events[2]["label"], "诊断采集预算已耗尽，进入安全恢复");
    EXPECT_EQ(events[2]["status"], "warn");
    EXPECT_EQ(events[2]["current"], 9);
    EXPECT_EQ(events[2]["message"], "budgetMs=30000");

    // A flag set before the stretch: nothing probed, no second deadline event, the stage kept.
    host.events.clear();
    probes.calls.clear();
    // timed_out is still true from the first run. A different stage is put in so that an overwrite
    // by the second run would show.
    stage = "runtime-after";
    run();
    EXPECT_TRUE(probe_names().empty());
    const auto again = host.progress();
    // The opening and closing events are sent even when no probe runs; the skip reason becomes the
    // closing message.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1]["status"], "done");
    EXPECT_EQ(again[1]["message"], "诊断采集预算已耗尽，已跳过 TCP 下载能力采样");
    EXPECT_EQ(stage, "runtime-after");
}

// The status picks the event's outcome, with the reason or error class filling in the message. An
// "ok" without a numeric average stays done but has no message.
TEST(ThroughputClosingEventTest, StatusAndMessageByTheThroughputResult) {
    struct Case {
        const char* what;
        Value result;
        const char* status;
        std::optional<std::string> message;
    };
    // Exceptions to the plain mapping: a "skipped" whose reason says the build lacks something
    // becomes warn, with that reason as its message; an errorClass that is not text reads as
    // "unknown"; and an array fails even when it holds a valid result, because only an object is
    // accepted.
    const std::vector<Case> cases = {
        {"ok: two decimals", Value{{"status", "ok"}, {"averageMbps", 37.456}}, "done", "平均下载能力 37.46 Mbps"},
        {"ok: an integer", Value{{"status", "ok"}, {"averageMbps", 12}}, "done", "平均下载能力 12.00 Mbps"},
        {"ok: no average", Value{{"status", "ok"}}, "done", std::nullopt},
        {"ok: an average as text", Value{{"status", "ok"}, {"averageMbps", "12"}}, "done", std::nullopt},
        {"skipped: not connected", Value{{"status", "skipped"}, {"reason", "runtime_not_connected"}}, "done",
         "当前运行态未连接，已跳过 TCP 下载能力采样"},
        {"skipped: budget spent", Value{{"status", "skipped"}, {"reason", "diagnostic_budget_exhausted"}}, "done",
         "诊断采集预算已耗尽，已跳过 TCP 下载能力采样"},
        {"limited by the probe", Value{{"status", "limited"}, {"reason", "session_changed"}}, "warn",
         "节点或会话身份发生变化，吞吐结果仅作受限证据"},
        {"the run's own panicked record", Value{{"status", "limited"}, {"reason", "throughput_worker_panicked"}},
         "warn", "TCP 下载能力采样任务异常结束，吞吐结果仅作受限证据"},
        {"the run's own join failure", Value{{"status", "limited"}, {"reason", "throughput_worker_join_failed"}},
         "warn", "TCP 下载能力采样任务异常结束，吞吐结果仅作受限证据"},
        // A probe this build has no endpoint for: its own reason, no missing
        // connection and no identity change.
        {"limited by the build",
         Value{{"status", "limited"}, {"reason", "speed-test download endpoint is not available in this build"}},
         "warn", "speed-test download endpoint is not available in this build"},
        {"skipped by the build", Value{{"status", "skipped"}, {"reason", "video entry is not available in this build"}},
         "warn", "video entry is not available in this build"},
        {"partial", Value{{"status", "partial"}}, "warn", "下载样本未达到有效阈值，吞吐结果仅作部分证据"},
        {"error with a class", Value{{"status", "error"}, {"errorClass", "timeout"}}, "failed",
         "TCP 下载能力采样失败：timeout"},
        {"error without a class", Value{{"status", "error"}, {"errorClass", 3}}, "failed",
         "TCP 下载能力采样失败：unknown"},
        {"an unknown status", Value{{"status", "fine"}}, "failed", "TCP 下载能力采样未返回有效状态"},
        {"a status that is no text", Value{{"status", 1}}, "failed", "TCP 下载能力采样未返回有效状态"},
        {"no object", Value::array({Value{{"status", "ok"}}}), "failed", "TCP 下载能力采样未返回有效状态"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ThroughputClosing closing = throughput_closing_event(c.result);
        EXPECT_EQ(closing.status, c.status);
        // An empty optional on both sides counts as equal, which is how the cases without a
        // message are checked.
        EXPECT_EQ(closing.message, c.message);
    }
}

}  // namespace probe_step_test
}  // namespace pyrrox::one_click
