// The stop of a manual session on a temporary machine, with doubles for the
// summaries' sources and the real finish: no session, the one-click refusal,
// the 15 summaries in the final report (another report's capture left
// running), a live capture that ignores its stop
// (pending after 5 s of the test's clock, then stopped again), a kernel log
// capture that cannot end and the retry, and a start in the instant of a stop.
#include "services/diagnostics/manual_control/session_stop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "services/diagnostics/manual_control/session_start.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_finish.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_manual_control {
namespace stop_test {

namespace fs = std::filesystem;
namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;
using Json = ::pyrrox::json::Value;

// The digits before the dash are the same instant as the started_at that record() writes,
// 2025-03-04T05:06:07.
constexpr std::string_view kReportId = "20250304050607-42";

// The session state and the operation gate belong to the process, not to a fixture, so whatever
// one test leaves would be met by the next. The fixture runs this both before and after each test.
void reset_stop_state() {
    auto& state = store::process_session_state();
    {
        // The recorder lock guards the cache and is dropped at the end of this block, before the
        // gate is locked below.
        auto recorder = state.recorder.lock();
        state.cache.reset();
    }
    state.active.store(false);
    state.last_check_ms.store(0);
    *operation_gate::lock_diagnostics_operation_gate() = operation_gate::DiagnosticsOperationGate{};
}

// The guard is a temporary that lives until the end of the return statement, so the flag is copied
// while the gate is still locked.
bool gate_flag() { return operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running; }

// Reads the stored session under the transaction lock and leaves the cache aside, so a test sees
// what a stop really wrote. A failed read and an absent session both come back as nullopt.
std::optional<md::ManualDiagnosticSession> session_on_disk() {
    auto transaction = store::process_session_state().transaction.lock();
    auto read = store::read_manual_diagnostic_session();
    return read ? *read : std::nullopt;
}

// The pointer leads into the session's own event list, so the caller must keep that session in a
// variable for as long as it uses the result. The first event with the key wins, and null means
// there is none.
const md::ManualDiagnosticEvent* event_of(const md::ManualDiagnosticSession& session, std::string_view key) {
    for (const auto& event : session.events) {
        if (event.key == key) return &event;
    }
    return nullptr;
}

// The details of the final event log's "manual.stop".
Json final_stop_details(const fs::path& log) {
    // A log that cannot be read becomes empty text, the loop finds no line, and the caller gets a
    // JSON null, so the test fails on its comparison.
    auto text = platform::read_file(log);
    std::istringstream lines(text ? *text : std::string());
    for (std::string line; std::getline(lines, line);) {
        Json parsed = Json::parse(line);
        // The type is tested first, so the event's key is looked up only on lines that carry an
        // event.
        if (parsed["type"] == "event" && parsed["event"]["key"] == "manual.stop") return parsed["event"]["details"];
    }
    return nullptr;
}

class SessionStop : public ::testing::Test {
protected:
    SessionStop() {
        reset_stop_state();
        // The details pass through unchanged, which lets the tests compare whole JSON values with
        // what the doubles produced.
        store::install_report_details_normalizer([](const Json& details) { return details; });
        folder = *md::report_folder();
    }
    ~SessionStop() override {
        // The capture's thread must be let go before it is joined, since a join on a thread still
        // waiting for the release would never return. The join in turn comes before the members
        // go, because that thread uses this fixture's mutex and condition variable.
        release_capture();
        if (capture_thread_started && registry.current) {
            // The join happens with worker_lock held. That cannot deadlock here, as the thread's
            // body takes only release_mutex and completion_lock.
            std::lock_guard lock(registry.current->worker_lock);
            registry.current->worker_handle.reset();  // joins
        }
        (void)store::flush_manual_diagnostic_events();
        store::stop_manual_diagnostics_periodic_writer();
        reset_stop_state();
    }

    // A recording as its start leaves it.
    void record(std::string_view report_id = kReportId) {
        // The session is built by hand instead of through the start, so the stop's tests do not
        // depend on it. One manual.start event is its whole history, which is why the refusal test
        // expects exactly one event afterwards.
        md::ManualDiagnosticSession session;
        session.report_id = std::string(report_id);
        session.started_at = "2025-03-04T05:06:07+00:00";
        session.report_path = (folder / md::in_progress_report_name(report_id)).string();
        session.events.push_back(store::build_manual_diagnostic_event("manual.start", "Manual diagnostic recording started",
                                                                      Json::object(), time));
        auto& state = store::process_session_state();
        // The recorder lock is held from the write to the end of the helper, so the file, the
        // cache, the active flag and the gate flag change together for whoever takes that lock.
        auto recorder = state.recorder.lock();
        // The file comes first: if the write fails, the assertion leaves this helper with the
        // cache, the active flag and the gate untouched.
        ASSERT_TRUE(store::with_session_transaction(
            real_sleeper(), [&] { return store::write_manual_diagnostic_session(session, true); }));
        state.cache = session;
        state.active.store(true);
        operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = true;
    }

    // A live capture of `report_id` whose thread ignores the stop until released.
    void capture_ignoring_stop(std::string_view report_id = kReportId) {
        // The 32 letters "a" are the capture id that the tests look for later under liveCapture in
        // the final report.
        registry.current = kernel_live_capture::make_live_capture(std::string(report_id), std::string(32, 'a'), {},
                                                                  "2025-03-04T05:06:07+00:00");
        // The thread works through its own copy of this pointer and does not go back to
        // registry.current.
        auto capture = registry.current;
        std::lock_guard lock(capture->worker_lock);
        capture->worker_handle.emplace("pyrrox-test-capture", [this, capture] {
            {
                // The thread waits for the fixture's flag alone and never looks at stop_requested,
                // which is what makes the capture ignore its stop.
                std::unique_lock wait(release_mutex);
                released_cv.wait(wait, [this] { return released; });
            }
            {
                // The flag changes under the lock that waiters hold while they test it, so the
                // notification after this block cannot fall between a waiter's test and its sleep.
                std::lock_guard done(capture->completion_lock);
                capture->finished = true;
            }
            capture->completion.notify_all();
        });
        capture_thread_started = true;
    }
    void release_capture() {
        {
            // Calling this twice does no harm, and the destructor does so after end_capture().
            // Because the thread waits on the flag and not just on the signal, a release that
            // comes before the thread starts waiting is not lost.
            std::lock_guard lock(release_mutex);
            released = true;
        }
        released_cv.notify_all();
    }
    // Released and waited for until its thread has ended: the test's clock
    // leaps through the stop's budget faster than any thread runs.
    void end_capture() {
        release_capture();
        auto capture = registry.current;
        {
            // First the thread's own word that its work is done. It sets finished shortly before
            // it really ends, so this wait alone is not enough.
            std::unique_lock lock(capture->completion_lock);
            capture->completion.wait(lock, [&] { return capture->finished; });
        }
        // Polls until the thread itself has ended. The lock is taken afresh on each pass and
        // dropped before the yield, and a handle that is already gone counts as ended.
        for (;;) {
            {
                std::lock_guard lock(capture->worker_lock);
                if (!capture->worker_handle || capture->worker_handle->ended()) return;
            }
            std::this_thread::yield();
        }
    }

    // Each double marks or wraps what it is given, so the final report shows which source fed
    // which summary. The live snapshot, for instance, returns under selectedFrom, and the native
    // one under over. The doubles that capture this read the fixture's members when called, so a
    // test sets a failure by assigning to a member.
    StopServices services() {
        return StopServices{
            time,
            time,
            registry,
            [] { return store::refresh_manual_diagnostics_state(real_sleeper()); },
            [] { return Json{{"label", "manual-stop"}, {"live", true}}; },
            [](const Json& live) {
                return std::pair(Json{{"selectedFrom", live}}, Json{{"source", "live-runtime-snapshot"}, {"used", false}});
            },
            [] { return Json{{"label", "manual-stop"}, {"native", true}}; },
            [] { return std::optional<platform::Path>(); },
            [](const std::optional<platform::Path>&, const Json& native) { return Json{{"over", native}}; },
            [] { return Json{{"outline", "sing-box"}}; },
            [this]() -> Result<Json> { return traffic; },
            [this](std::string_view reason) -> Result<Json> {
                // The call is noted before the result is returned, so attempts that fail are
                // counted as well.
                kernel_finishes.emplace_back(reason);
                return kernel_logs;
            },
            [](const Json& report) { return Json{{"mediaOf", report}}; },
            [this]() -> Result<Json> { return trace; },
            [](const Json& context, const Json&, const Json& fallback) {
                return Json{{"context", context}, {"runtimeContextFallback", fallback}};
            },
            [] { return Json{{"sessionTrace", true}}; },
            [] { return Json{{"cacheClear", true}}; },
            [](std::string_view id, Json summaries) {
                // The real clock: the finish's flush waits for the writer's thread.
                return store::finish_manual_diagnostic_session(
                    id, std::move(summaries), store::FinishServices{system_clock(), real_sleeper(), {}});
            },
        };
    }

    fs::path final_log(std::string_view id = kReportId) const { return folder / store::final_event_log_name(id); }

    // Declared first, so it is already in place when the constructor's body asks for the report
    // folder, and it is destroyed after the other members.
    testing::TempMachine machine;
    testing::FakeTime time;
    fs::path folder;
    CaptureRegistry registry;
    // These three results succeed unless a test replaces them with a failure.
    Result<Json> traffic = Json{{"downRate", 0}};
    Result<Json> kernel_logs = Json{{"captured", true}};
    Result<Json> trace = Json{{"historyCount", 3}};
    std::vector<std::string> kernel_finishes;
    std::mutex release_mutex;
    std::condition_variable released_cv;
    bool released = false;
    // Tells the destructor whether there is a thread to join. Only the test's own thread touches
    // it, so it needs no lock, unlike released above.
    bool capture_thread_started = false;
};

TEST_F(SessionStop, WithoutASessionTheStateComesBackAndNothingIsRecorded) {
    // The gate says a recording runs although no session exists. The stop has to clear this
    // leftover flag and still succeed.
    operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running = true;
    auto state = stop_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(*state, md::ManualDiagnosticsState{});
    EXPECT_FALSE(gate_flag());
    EXPECT_TRUE(kernel_finishes.empty());
    EXPECT_FALSE(session_on_disk());
}

TEST_F(SessionStop, OneClickDiagnosticsRefuseTheStopAndTouchNothing) {
    record();
    // Now both gate flags are set. The one-click run wins: the stop returns its refusal before it
    // adds an event, calls the kernel log finish or clears the manual flag.
    operation_gate::lock_diagnostics_operation_gate()->diagnostics_run_active = true;
    auto refused = stop_manual_diagnostics_worker(services());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kStopOneClickRunning);
    EXPECT_TRUE(gate_flag());
    EXPECT_EQ(session_on_disk()->events.size(), 1u);
    EXPECT_TRUE(kernel_finishes.empty());
}

TEST_F(SessionStop, TheFinishedReportHoldsTheFifteenSummariesInNameOrder) {
    record();
    capture_ignoring_stop("20250304050600-42");  // an older report's: not stopped
    // Neither failure may fail the stop. The traffic error appears as text in its own summary,
    // while the unreadable trace is replaced by a placeholder.
    traffic = fail("traffic sampler unavailable");
    trace = fail("attempt trace unreadable");
    auto state = stop_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    EXPECT_FALSE(state->active);
    EXPECT_EQ(state->report_path, (folder / store::final_report_name(kReportId)).string());
    EXPECT_FALSE(gate_flag());
    EXPECT_EQ(kernel_finishes, std::vector<std::string>{"manual-diagnostics-stop"});

    const Json stop = final_stop_details(final_log());
    // The names are compared as an ordered list, so a summary that is added, dropped or renamed
    // must be changed here too.
    std::vector<std::string> names;
    for (const auto& [name, value] : stop.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"cacheClear", "liveCapture", "mediaSummary", "residueSnapshot", "runtime",
                                               "runtimeAttemptTrace", "runtimeContextFallback", "sessionDiagnostics",
                                               "singBoxConfigSummary", "singBoxDiagnosticLogs", "systemSnapshot",
                                               "traffic", "trafficSummary", "trafficTargetDnsSummary",
                                               "xrayConfigSummary", "xrayDiagnosticLogs"}));
    // The xray names repeat the sing-box values, so each pair must stay equal.
    EXPECT_EQ(stop["xrayConfigSummary"], stop["singBoxConfigSummary"]);
    EXPECT_EQ(stop["xrayDiagnosticLogs"], stop["singBoxDiagnosticLogs"]);
    EXPECT_EQ(stop["traffic"], (Json{{"error", "traffic sampler unavailable"}}));
    EXPECT_EQ(stop["runtimeAttemptTrace"], attempt_trace_placeholder());
    EXPECT_EQ(stop["runtime"], (Json{{"label", "manual-stop"}, {"live", true}}));
    // This follows one value through three doubles: the live snapshot is wrapped under
    // selectedFrom, the result is handed on as the context, and the summary must still hold the
    // snapshot shown under runtime.
    EXPECT_EQ(stop["trafficTargetDnsSummary"]["context"]["selectedFrom"], stop["runtime"]);
    EXPECT_EQ(stop["mediaSummary"], (Json{{"mediaOf", {{"captured", true}}}}));
    // The registry holds a capture, but for report 20250304050600-42. For this report that counts
    // as none started, and the other capture must not even see a stop request.
    EXPECT_EQ(stop["liveCapture"]["limitedReason"], "capture_not_started");
    EXPECT_FALSE(registry.current->stop_requested.load());
    EXPECT_EQ(stop["residueSnapshot"]["over"], stop["systemSnapshot"]);
}

TEST_F(SessionStop, ACaptureThatIgnoresItsStopIsPendingAfterItsBudgetAndTheNextStopEndsIt) {
    record();
    capture_ignoring_stop();
    // The wait runs on the test's clock, so the budget is used up without the test spending that
    // time.
    auto pending = stop_manual_diagnostics_worker(services());
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error(), kLiveCaptureFinalizePending);
    EXPECT_TRUE(registry.current->stop_requested.load());
    EXPECT_TRUE(gate_flag());
    // No call here shows the order: the live capture must be finalised before the kernel logs are
    // touched.
    EXPECT_TRUE(kernel_finishes.empty());
    auto session = session_on_disk();
    ASSERT_TRUE(session);
    // The failed attempt is recorded in the stored session itself, and the recording stays active
    // so that it can be stopped again.
    const auto* failed = event_of(*session, "manual.routing.finishFailed");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->details, (Json{{"limitedReason", "live_capture_finalize_pending"}, {"observationLimited", true}}));
    EXPECT_TRUE(store::refresh_manual_diagnostics_state(real_sleeper()).active);

    // Once the capture ends, the next stop joins its thread and finishes.
    end_capture();
    auto finished = stop_manual_diagnostics_worker(services());
    ASSERT_TRUE(finished) << finished.error();
    {
        std::lock_guard lock(registry.current->worker_lock);
        EXPECT_FALSE(registry.current->worker_handle) << "the stop joins the capture's thread";
    }
    EXPECT_EQ(final_stop_details(final_log())["liveCapture"]["captureId"], std::string(32, 'a'));
}

TEST_F(SessionStop, AKernelLogCaptureThatCannotEndKeepsTheRecordingForARetry) {
    record();
    capture_ignoring_stop();
    // With the capture's thread already ended, the stop gets past the live capture and reaches the
    // kernel log failure this test is about.
    end_capture();
    kernel_logs = fail("kernel diagnostic log state locked");
    auto failed = stop_manual_diagnostics_worker(services());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), kKernelLogsFinishFailed);
    EXPECT_TRUE(gate_flag());
    auto session = session_on_disk();
    ASSERT_TRUE(session);
    const auto* event = event_of(*session, "kernel.diagnosticLogs.finishFailed");
    ASSERT_NE(event, nullptr);
    // The source's own error text goes into the event, while the caller gets the fixed
    // kKernelLogsFinishFailed.
    EXPECT_EQ(event->details, (Json{{"error", "kernel diagnostic log state locked"}}));
    {
        std::lock_guard lock(registry.current->worker_lock);
        EXPECT_FALSE(registry.current->worker_handle) << "the live capture stays finalised";
    }

    // The extra member marks the second attempt's result, so the final report can be seen to hold
    // that one.
    kernel_logs = Json{{"captured", true}, {"retry", true}};
    auto finished = stop_manual_diagnostics_worker(services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(gate_flag());
    const Json stop = final_stop_details(final_log());
    EXPECT_EQ(stop["singBoxDiagnosticLogs"]["retry"], true);
    // The first stop already joined the capture's thread, yet the retry must still report the
    // capture.
    EXPECT_EQ(stop["liveCapture"]["captureId"], std::string(32, 'a'));
    EXPECT_EQ(kernel_finishes.size(), 2u);
}

// The start's doubles: a capture of this process, a live capture prepared.
StartServices start_services(testing::FakeTime& time) {
    // The prepared capture names this number as its owner and the services carry the same one, so
    // the two agree. The lambda copies it, since it outlives this function.
    const std::uint32_t pid = 4242;
    return StartServices{
        time,
        time,
        [pid](std::string_view) -> Result<Json> { return Json{{"prepared", true}, {"ownerPid", pid}}; },
        [](std::string_view) -> Result<Json> { return Json::object(); },
        platform::known_folder_path,
        [](std::string_view) -> Result<void> { return success(); },
        [](std::string_view) { return Json{{"prepared", true}}; },
        [] { return Json{{"checked", true}}; },
        [] { return std::optional<runtime_state::RuntimeView>(); },
        [] { return Json::object(); },
        [] {},
        pid,
    };
}

TEST_F(SessionStop, AStartInTheInstantOfAStopTakesANewIdAndKeepsTheStoppedReports) {
    std::set<std::string> ids;
    // The test never moves the clock between the rounds, so the second start cannot count on a
    // later time to get a different id.
    for (int round = 0; round < 2; ++round) {
        auto started = start_manual_diagnostics_worker(start_services(time));
        ASSERT_TRUE(started && started->report_id) << (started ? "no id" : started.error());
        // Equal ids would collapse into one entry, so a size of 2 below proves that they differ.
        ids.insert(*started->report_id);
        auto stopped = stop_manual_diagnostics_worker(services());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_FALSE(stopped->active);
    }
    EXPECT_EQ(ids.size(), 2u);
    std::vector<std::string> finals;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("in-progress") == std::string::npos) finals.push_back(name);
    }
    // Two rounds leave a final report and a final event log each, hence 4. A reused id would have
    // put the second pair over the first and left 2.
    EXPECT_EQ(finals.size(), 4u) << ::testing::PrintToString(finals);
}

}  // namespace stop_test
}  // namespace pyrrox::diagnostic_manual_control
