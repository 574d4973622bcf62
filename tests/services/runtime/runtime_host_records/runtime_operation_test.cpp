// Runtime operations through a switched-on performance capture: a completed
// connect, an abandoned one, a recovery kind and a refused stage name; the
// operation labels' reason codes and the collection of failed state writes.
#include "services/runtime/runtime_host_records/runtime_operation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include <nlohmann/json.hpp>

#include "foundation/panic.h"
#include "services/state/runtime_publication/runtime_publication.h"
#include "services/runtime/traffic_stats/traffic_sampler.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::runtime_host_records {
namespace {

using namespace std::chrono_literals;
using perf::EventOutcome;

// Runs operations against a real capture and reads the results back from the file it writes. Both
// of the capture's clocks and the operations' clock come from one fake time, so durations and
// timestamps can be compared exactly.
class OperationEvents : public ::testing::Test {
protected:
    void SetUp() override {
        perf::CaptureEnvironment environment{dir_.path().string(), "run-7", "0123456789abcdefABCDEF", "connect"};
        // The clock functions read the fixture's own fake time when called, so an advance made in
        // a test is seen by the capture as well as by the operation.
        perf::CaptureDependencies dependencies{&table_, &children_, [this] { return time_.wall_now(); },
                                               [this] { return time_.steady_now(); }};
        auto started = perf::start_performance_capture(perf::ProcessRole::RuntimeHost, environment, dependencies);
        ASSERT_TRUE(started) << started.error();
        // The result holds a pointer that is checked separately, because a success with a null
        // pointer would crash the first use of the capture.
        ASSERT_TRUE(*started);
        capture_ = std::move(*started);
        // The context borrows the capture that the fixture owns. Operations that use this context
        // must therefore be gone before the capture is destroyed.
        context_.capture = capture_.get();
        context_.clock = &time_;
    }

    // Gives the settings part of the metadata. The kind of operation is not in it; starting an
    // operation adds that from its kind argument.
    json::Value settings() const {
        runtime_state::PersistedRuntimeState state;
        state.proxy_type = runtime_state::ProxyType::Tun;
        state.proxy_mode = runtime_state::ProxyMode::Rule;
        state.kill_switch_enabled = true;
        return build_settings_operation_metadata(state);
    }

    // Starts an operation at revision 7 with the default settings. On an error it reports the text
    // and returns null, so the caller's ASSERT_TRUE stops the test before the pointer is used.
    std::unique_ptr<RuntimeOperation> begin(std::string_view kind, std::string_view category = kConnectCategory) {
        auto operation = begin_runtime_operation(kind, category, 7, settings(), context_);
        if (!operation) ADD_FAILURE() << operation.error();
        return operation ? std::move(*operation) : nullptr;
    }

    // The events the capture kept, in order.
    nlohmann::json events() {
        time_.advance(1s);  // the fragment's window ends after the last event
        // Events are read from the written fragment and not from memory, so the tests also cover
        // how they are stored. A failed write yields an empty list after reporting the error.
        auto path = capture_->write_fragment();
        if (!path) {
            ADD_FAILURE() << path.error();
            return nlohmann::json::array();
        }
        std::ifstream in(*path, std::ios::binary);
        return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}))["events"];
    }

    // Shortens an event to "stage/outcome", for example "core-stop/success", so one comparison
    // covers the number, the order and the result of the events.
    static std::vector<std::string> stages(const nlohmann::json& events) {
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e["stage"].get<std::string>() + "/" + e["outcome"].get<std::string>());
        return names;
    }

    // The capture is declared after the folder, clock, table and counter it was given, so it is
    // destroyed before them and its pointers stay valid to the end.
    testing::TempDir dir_;
    testing::FakeTime time_;
    perf::PerformanceCounterTable table_;
    perf::OutstandingCounter children_;
    std::unique_ptr<perf::PerformanceCapture> capture_;
    OperationContext context_;
};

// Records one stage with a beginning and an end and another in a single call. The block destroys
// the operation before the events are read, so an event written by its release would show up in
// the list.
TEST_F(OperationEvents, CompletedConnectRecordsItsStagesAndNothingMore) {
    {
        auto operation = begin("connect");
        ASSERT_TRUE(operation);
        auto stage = begin_operation_stage(*operation, "residue-detection");
        ASSERT_TRUE(stage) << stage.error();
        time_.advance(25ms);
        finish_operation_stage(*stage, EventOutcome::Success);
        record_operation_stage(operation.get(), "kernel-spawn", EventOutcome::Success);
        // Marks the operation as finished, so its destruction does not add the cleanup event that
        // an unfinished one leaves.
        complete_runtime_operation(*operation);
    }
    const auto kept = events();
    ASSERT_EQ(stages(kept), (std::vector<std::string>{"residue-detection/success", "kernel-spawn/success"}));
    const auto& first = kept[0];
    const std::string id = first["operationId"];
    EXPECT_EQ(id.rfind("connect-", 0), 0u) << id;
    // The kind and a hyphen are followed by a UUID of 36 characters, so the id has 8 + 36 = 44
    // characters here.
    EXPECT_EQ(id.size(), std::string("connect-").size() + 36) << id;
    // Stages of one operation share its id, while each event has an id of its own.
    EXPECT_EQ(kept[1]["operationId"], id);
    EXPECT_NE(kept[1]["eventId"], first["eventId"]);
    EXPECT_EQ(first["category"], "runtime.connect");
    EXPECT_EQ(first["processRole"], "runtime-host");
    EXPECT_EQ(first["intentRevision"], 7);
    EXPECT_TRUE(first["operationEpoch"].is_null());
    EXPECT_EQ(first["startedAt"], "2025-03-04T05:06:07.000Z");
    EXPECT_EQ(first["finishedAt"], "2025-03-04T05:06:07.025Z");
    // The clock was advanced by 25 ms between the beginning and the end of the stage. The second
    // stage was recorded in one call without an advance, so its duration is 0.
    EXPECT_EQ(first["durationMs"], 25);
    EXPECT_EQ(kept[1]["durationMs"], 0);
    // The three settings are joined by operationKind, which was taken from the kind given to
    // begin().
    EXPECT_EQ(first["metadata"].dump(),
              R"({"killSwitch":true,"operationKind":"connect","proxyMode":"rule","proxyType":"tun"})");
}

// Covers both ways to an abandoned operation, an explicit call and a release without completion.
// Each must leave a single cleanup event.
TEST_F(OperationEvents, AbandonedOperationRecordsExactlyOneCleanupEvent) {
    {
        auto operation = begin("disconnect", kDisconnectCategory);
        ASSERT_TRUE(operation);
        record_operation_stage(operation.get(), "core-stop", EventOutcome::Success);
        abandon_runtime_operation(*operation);
        // The second call and the release after it must both find the operation already closed;
        // otherwise more cleanup events would appear in the list below.
        abandon_runtime_operation(*operation);
    }  // released after the abandon: nothing further
    {
        auto operation = begin("switch");
        // Nothing is recorded by hand here, so the third event can come only from the release.
        ASSERT_TRUE(operation);
    }  // released without completing
    const auto kept = events();
    EXPECT_EQ(stages(kept), (std::vector<std::string>{"core-stop/success", "cleanup-after-error/error",
                                                      "cleanup-after-error/error"}));
    // The cleanup event keeps the category and kind of its operation, so it can be told which flow
    // was cut short.
    EXPECT_EQ(kept[1]["category"], "runtime.disconnect");
    EXPECT_EQ(kept[1]["metadata"]["operationKind"], "disconnect");
    EXPECT_EQ(kept[2]["metadata"]["operationKind"], "switch");
}

// The three recovery kinds share one label in the metadata but keep their full name in the id. The
// metadata gate refuses "recover-process" as a label, so passing the kind on unchanged would stop
// the operation from starting.
TEST_F(OperationEvents, RecoveryKindsAreMeasuredAsRecovery) {
    for (std::string_view kind : {"recover-process", "recover-listeners", "recover-error"}) {
        auto operation = begin(kind);
        ASSERT_TRUE(operation) << kind;
        record_operation_stage(operation.get(), "ports-ready", EventOutcome::Success);
        complete_runtime_operation(*operation);
    }
    const auto kept = events();
    ASSERT_EQ(kept.size(), 3u);
    const char* prefixes[] = {"recover-process-", "recover-listeners-", "recover-error-"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kept[i]["metadata"]["operationKind"], "recovery");
        // The order of the events follows the order of the loop above, so the index picks the
        // matching prefix.
        EXPECT_EQ(kept[i]["operationId"].get<std::string>().rfind(prefixes[i], 0), 0u) << kept[i]["operationId"];
    }
}

// Mixes refused and valid calls on one operation and expects a single event at the end: a refused
// measurement is lost without ending the flow it measures.
TEST_F(OperationEvents, RefusalsLeaveTheFlowGoingWithoutTheirEvents) {
    auto operation = begin("reconnect");
    ASSERT_TRUE(operation);
    const std::string long_stage(129, 's');
    // Beginning a stage hands the refusal to the caller, whereas the one-call form below has no
    // result to check and drops the event.
    auto refused = begin_operation_stage(*operation, long_stage);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "stage must not exceed 128 bytes");
    record_operation_stage(operation.get(), long_stage, EventOutcome::Success);
    // At 128 bytes the name is just within the limit, so this becomes the one event that is kept.
    record_operation_stage(operation.get(), std::string(128, 's'), EventOutcome::Success);
    record_operation_stage(nullptr, "route-sync", EventOutcome::Success);  // a flow without an operation
    complete_runtime_operation(*operation);

    // A kind the schema does not know is no operation; metadata that names its
    // kind keeps it, and the kind only forms the id.
    auto unknown = begin_runtime_operation("refresh", kConnectCategory, 7, settings(), context_);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "performance metadata string 'operationKind' is not part of the low-cardinality schema");
    // The space breaks the identifier rule for categories, and no operation is created even though
    // the kind is valid.
    auto bad_category = begin_runtime_operation("connect", "runtime connect", 7, settings(), context_);
    ASSERT_FALSE(bad_category);
    EXPECT_EQ(bad_category.error(), "category must contain only ASCII letters, digits, '-', '_', '.' or ':'");
    json::Value named = settings();
    // With the label already set, begin_runtime_operation does not overwrite it, so the unknown
    // kind "refresh" is no longer tested against the schema.
    named["operationKind"] = "ttlRefresh";
    auto kept_kind = begin_runtime_operation("refresh", kConnectCategory, 7, named, context_);
    ASSERT_TRUE(kept_kind) << kept_kind.error();
    EXPECT_EQ((*kept_kind)->metadata["operationKind"], "ttlRefresh");
    EXPECT_EQ((*kept_kind)->operation_id.rfind("refresh-", 0), 0u);
    // Without this call the release would add a cleanup event. It would not reach the list below,
    // though, if the events were read first.
    complete_runtime_operation(**kept_kind);

    EXPECT_EQ(stages(events()), (std::vector<std::string>{std::string(128, 's') + "/success"}));
}

// Uses a steady clock that falls by one second at each reading, so the end of a stage lies before
// its beginning.
TEST_F(OperationEvents, ClockGoingBackwardsGivesAZeroDuration) {
    struct BackwardsClock : Clock {
        // The counter is mutable because the clock's reading functions are const. Readings run
        // 2:00:00, 1:59:59, 1:59:58 and so on.
        mutable int reads = 0;
        std::chrono::steady_clock::time_point steady_now() const override {
            return std::chrono::steady_clock::time_point{} + std::chrono::hours{2} - std::chrono::seconds{reads++};
        }
        std::chrono::system_clock::time_point wall_now() const override { return time->wall_now(); }
        testing::FakeTime* time = nullptr;
    } clock;
    clock.time = &time_;
    // Replaces the clock for operations alone; the capture keeps the fake time it got in SetUp.
    // The local clock is declared before the operation and so outlives it.
    context_.clock = &clock;
    auto operation = begin("connect");
    ASSERT_TRUE(operation);
    record_operation_stage(operation.get(), "dns-plan", EventOutcome::Limited);
    complete_runtime_operation(*operation);
    const auto kept = events();
    ASSERT_EQ(kept.size(), 1u);
    // The negative difference becomes 0, and the finish time equals the start time. The event is
    // kept with its own outcome and is not dropped.
    EXPECT_EQ(kept[0]["durationMs"], 0);
    EXPECT_EQ(kept[0]["finishedAt"], kept[0]["startedAt"]);
    EXPECT_EQ(kept[0]["outcome"], "limited");
}

// A failing random source comes out as a thrown PanicError, not as an error in the returned
// result, so callers that only check the result will not see it.
TEST(RuntimeOperation, FailingRandomSourceIsAnInternalFault) {
    OperationContext context;
    context.random = [](std::size_t) -> Result<std::string> { return fail("entropy unavailable"); };
    try {
        auto operation = begin_runtime_operation("connect", kConnectCategory, 1, json::Value::object(), context);
        // Reached only if no exception was thrown, which makes a silent return fail the test as
        // well.
        ADD_FAILURE() << "an operation began without random bytes";
    } catch (const panic::PanicError& fault) {
        EXPECT_EQ(std::string(fault.what()), "could not retrieve random bytes for uuid: entropy unavailable");
    }
}

// Leaves the kill switch at its default and expects it as false, not as a missing key.
TEST(RuntimeOperation, SettingsMetadataOfAProxyConnection) {
    runtime_state::PersistedRuntimeState state;
    state.proxy_type = runtime_state::ProxyType::Proxy;
    state.proxy_mode = runtime_state::ProxyMode::Global;
    EXPECT_EQ(build_settings_operation_metadata(state).dump(),
              R"({"killSwitch":false,"proxyMode":"global","proxyType":"proxy"})");
}

// A label must match in full: a trailing space, a capital letter or an empty text falls back to
// the general code "runtime_session_reset".
TEST(RuntimeOperation, LabelsGiveTheirReasonCodesExactly) {
    const std::pair<std::string, std::string> cases[] = {
        {"connect requested", "connect_requested"},
        {"background Kernel process recovery", "kernel_process_recovery"},
        {"background local proxy listener recovery", "proxy_listener_recovery"},
        {"disconnect completed", "disconnect_completed"},
        {"disconnect cleanup failed", "disconnect_cleanup_failed"},
        {"runtime error cleanup", "runtime_error_cleanup"},
        {"connect requested ", "runtime_session_reset"},
        {"Connect requested", "runtime_session_reset"},
        {"", "runtime_session_reset"},
    };
    for (const auto& [label, reason] : cases) EXPECT_EQ(runtime_operation_reason_code(label), reason) << label;
    // The observation combines a fixed kind, the code found for the label and the generation
    // number passed in, here 4.
    EXPECT_EQ(session_reset_observation("disconnect completed", 4),
              (TrafficSessionReset{"session_reset", "disconnect_completed", 4}));
}

// Follows a label through to the process-wide sampler: it stops the sampling, clears the cache and
// submits one observation.
TEST(RuntimeOperation, LabelResetsTheProcessTrafficSession) {
    // The seams refer to these locals by reference or pointer, so they are declared before the
    // control that uses them.
    pyrrox::testing::FakeTime time;
    std::mutex observed_mutex;
    std::vector<traffic_stats::TrafficObservation> observed;
    int observer_starts = 0;
    traffic_stats::TrafficSamplerSeams seams;
    seams.clock = &time;
    seams.sleeper = &time;
    seams.query_totals = [] { return Result<traffic_stats::TrafficTotals>(traffic_stats::TrafficTotals{900, 300}); };
    seams.runtime_settled_off = [] { return false; };
    seams.ensure_observer = [&] { ++observer_starts; };
    seams.submit = [&](traffic_stats::TrafficObservation o) {
        std::lock_guard lock(observed_mutex);
        observed.push_back(std::move(o));
    };
    // The sampler's steps are not run here: only its start is recorded.
    seams.start_thread = [](std::string, std::function<void()>) -> Result<void> { return success(); };
    auto control = std::make_shared<traffic_stats::TrafficSamplerControl>(std::move(seams));
    // Installs this control as the process's sampler for the length of the test. It is declared
    // last of the shared objects and so is released before the locals its seams refer to.
    traffic_stats::ScopedProcessTrafficSampler scoped(control);

    traffic_stats::start_traffic_sampling();
    ASSERT_TRUE(control->running);
    // A read fills the cached snapshot. Without it the cache would be empty from the start, and
    // the checks after the reset would prove nothing.
    ASSERT_TRUE(traffic_stats::read_traffic_snapshot());
    ASSERT_TRUE(control->cache.last_snapshot);

    // No sampler is passed in, so the label has to find the installed one by itself.
    runtime_operation_label("disconnect completed");
    EXPECT_FALSE(control->running);
    EXPECT_TRUE(control->stop_requested);
    EXPECT_FALSE(control->cache.last_snapshot);
    // The earlier totals must go too, since a rate worked out from them would reach across the two
    // sessions.
    EXPECT_FALSE(control->cache.previous_totals);
    EXPECT_GE(observer_starts, 1);
    std::lock_guard lock(observed_mutex);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].kind, "session_reset");
    EXPECT_EQ(observed[0].code, "disconnect_completed");
    EXPECT_EQ(observed[0].sampler_generation, 2u) << "the generation after the stop";
}

// Tells three results apart: a success changes nothing, a changed intent sets the flag, and
// another failure goes into the list.
TEST(RuntimeOperation, FailedStateWritesAreCollectedByLabel) {
    std::vector<std::string> errors;
    bool intent_changed = false;
    collect_persist_failure(Result<void>{}, "snapshot-persist-disconnecting", errors, intent_changed);
    // A write given up because the intent changed is reported through the flag alone, so it does
    // not count as a failed write.
    collect_persist_failure(runtime_publication::runtime_intent_changed(), "snapshot-persist-off", errors,
                            intent_changed);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(intent_changed);
    // Clears the flag so that the last check can show that an ordinary failure does not set it.
    intent_changed = false;
    collect_persist_failure(fail("write failed (disk full)"), "snapshot-persist-off", errors, intent_changed);
    // The label comes before the error text, so an entry still shows which write failed once
    // several are collected.
    EXPECT_EQ(errors, (std::vector<std::string>{"snapshot-persist-off: write failed (disk full)"}));
    EXPECT_FALSE(intent_changed);
}

}  // namespace
}  // namespace pyrrox::runtime_host_records
