// The live routing capture's preparation over kernel diagnostic log states the
// test writes, with a thread starter of the test's: each refusal and the state
// it leaves, the capture that already serves its report, the previous capture
// that must finish first, a starter that fails, and the salt's secret part.
#include "services/diagnostics/manual_control/capture_preparation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "services/kernel/live_capture/capture_digest.h"
#include "services/kernel/live_capture/diagnostic_state_store.h"
#include "services/kernel/live_capture/state_update.h"
#include "services/state/startup_recovery/data_dir.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

using kernel_live_capture::KernelDiagnosticLogState;
using kernel_live_capture::LiveCapture;

// Runs the preparation against a state file that each case writes itself, and judges it by the
// error returned, the file afterwards, the registry and the captures handed to the starter. Only
// the starter is replaced; the other services are the standard ones on the fake time. Its workers
// take no samples: they sleep until a stop is asked, so a case decides when a capture counts as
// finished.
class CapturePreparationTest : public ::testing::Test {
protected:
    CapturePreparationTest() {
        // Records the capture before it can fail, so a refused start also counts in started, and
        // an empty list proves that the starter was not called.
        services.start_worker = [this](const std::shared_ptr<LiveCapture>& capture) -> Result<void> {
            started.push_back(capture);
            if (!starter_works) return fail("no thread");
            std::lock_guard lock(capture->worker_lock);
            // Until a stop is asked; then finished, the worker's last act. The
            // test keeps the capture alive beyond the thread.
            capture->worker_handle.emplace("test-capture-worker", [raw = capture.get()] {
                // Holds the lock from the check of the flag until it sleeps, and sets finished
                // under it, so neither side misses the other's notify. A stop asked before the
                // thread gets here ends the wait at once.
                std::unique_lock completion(raw->completion_lock);
                raw->completion.wait(completion, [&] { return raw->stop_requested.load(); });
                raw->finished = true;
                raw->completion.notify_all();
            });
            return success();
        };
    }
    // Every worker thread ends before the machine goes.
    ~CapturePreparationTest() override {
        // The threads use a raw pointer into their capture, so each is joined while started still
        // owns it. The handle is already empty where the starter failed or the code under test
        // joined the thread.
        for (auto& capture : started) {
            stop_and_wait(*capture);
            std::lock_guard lock(capture->worker_lock);
            if (capture->worker_handle && capture->worker_handle->joinable()) (void)capture->worker_handle->join();
        }
    }

    // The state that a preparation for any report accepts: not stopped, the manual reason, this
    // process by both pid and instance id, and no report or capture bound yet. Cases spoil one
    // field of it at a time.
    static KernelDiagnosticLogState manual_state() {
        KernelDiagnosticLogState s;
        s.started_at = "2025-03-04T05:06:00+00:00";
        s.reason = "manual-diagnostics";
        s.owner_pid = platform::current_process_id();
        s.owner_instance_id = kernel_live_capture::process_instance_id().value();
        return s;
    }
    static platform::Path state_path() {
        return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
    }
    static void write_state(const KernelDiagnosticLogState& state) {
        std::filesystem::create_directories(state_path().parent_path());
        // The stream is a temporary, closed at the end of this statement, so the whole text is in
        // the file before the next preparation reads it.
        std::ofstream(state_path(), std::ios::binary | std::ios::trunc)
            << kernel_live_capture::kernel_diagnostic_state_text(state);
    }
    static std::string state_text() { return platform::read_file(state_path()).value(); }
    static KernelDiagnosticLogState read_state() {
        return kernel_live_capture::parse_kernel_diagnostic_state(state_text()).value();
    }
    // The worker asked to stop, and waited for until it has finished.
    static void stop_and_wait(LiveCapture& capture) {
        // The flag is set under the lock, so a worker between its check and its sleep cannot miss
        // the notify. The thread is waited for but not joined, which leaves the join to the code
        // under test or the destructor.
        std::unique_lock completion(capture.completion_lock);
        capture.stop_requested.store(true);
        capture.completion.notify_all();
        // Without a thread nobody would set finished and the wait would not end. A second call
        // returns at once, since finished stays true.
        if (capture.worker_handle) capture.completion.wait(completion, [&] { return capture.finished; });
    }
    Result<void> prepare(std::string_view report) { return prepare_manual_routing_capture(report, registry, services); }

    // Declared first and so destroyed last, after the captures and services that work in it.
    testing::TempMachine machine;
    testing::FakeTime time;
    CaptureRegistry registry;
    // Built from time, which must therefore be declared above it. The constructor's body then puts
    // in the test's starter.
    PreparationServices services = standard_preparation_services(time, time);
    std::vector<std::shared_ptr<LiveCapture>> started;
    bool starter_works = true;
};

TEST_F(CapturePreparationTest, EachRefusalGivesItsCodeAndLeavesTheStateAsItWas) {
    // No state file exists yet and no capture is running.
    EXPECT_EQ(prepare("r1").error(), "capture_not_prepared");
    struct Case {
        const char* name;
        std::function<void(KernelDiagnosticLogState&)> change;
        const char* error;
    };
    // Each case changes one field of the accepted state, so its code can come from that field
    // alone. The pid and the instance id are changed separately, which shows that one matching
    // does not make up for the other.
    const std::vector<Case> cases{
        {"stopped", [](auto& s) { s.stopped_at = "2025-03-04T05:07:00+00:00"; }, "capture_owner_changed"},
        {"another reason", [](auto& s) { s.reason = "automatic-full-diagnostics"; }, "capture_owner_changed"},
        {"another process", [](auto& s) { s.owner_pid += 1; }, "capture_owner_changed"},
        {"another instance", [](auto& s) { s.owner_instance_id = "6f1d3c1e-2b4a-4c55-9a0e-1f2e3d4c5b6a"; },
         "capture_owner_changed"},
        {"another report", [](auto& s) { s.manual_report_id = "r2"; }, "capture_report_changed"},
    };
    for (const auto& c : cases) {
        auto state = manual_state();
        c.change(state);
        write_state(state);
        // The raw text is compared, not the parsed state, so a refusal that merely rewrote the
        // file in another form would show too.
        const std::string before = state_text();
        auto prepared = prepare("r1");
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_EQ(prepared.error(), c.error) << c.name;
        EXPECT_EQ(state_text(), before) << c.name;
    }
    EXPECT_TRUE(started.empty());
    EXPECT_FALSE(registry.current);
}

TEST_F(CapturePreparationTest, ARunningCaptureServesItsReportUntilItsWorkerHasFinished) {
    write_state(manual_state());
    ASSERT_TRUE(prepare("r1"));
    const auto first = registry.current;
    ASSERT_TRUE(first);
    const KernelDiagnosticLogState bound = read_state();
    EXPECT_EQ(bound.manual_report_id, "r1");
    EXPECT_TRUE(std::regex_match(bound.live_capture_id.value(), std::regex("[0-9a-f]{32}"))) << *bound.live_capture_id;
    EXPECT_EQ(first->live_capture_id, bound.live_capture_id);
    EXPECT_EQ(first->report_id, "r1");

    ASSERT_TRUE(prepare("r1")) << "the same report again";
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(read_state().live_capture_id, bound.live_capture_id);
    // A running capture is not taken from its report: another one is refused, not queued.
    EXPECT_EQ(prepare("r2").error(), "capture_previous_worker_stopping");

    first->stop_requested.store(true);
    // The same call succeeded above while no stop was asked. With one asked, the capture no longer
    // serves even its own report, yet it is not replaced before its worker has finished.
    EXPECT_EQ(prepare("r1").error(), "capture_previous_worker_stopping") << "stop asked, worker not finished";
    EXPECT_EQ(registry.current, first);
    EXPECT_EQ(read_state().live_capture_id, bound.live_capture_id);

    stop_and_wait(*first);
    ASSERT_TRUE(prepare("r1")) << "after the worker finished";
    EXPECT_EQ(started.size(), 2u);
    EXPECT_NE(registry.current, first);
    // The test only waited for finished, so the join was the preparation's.
    EXPECT_FALSE(first->worker_handle) << "the finished thread was joined";
    EXPECT_NE(read_state().live_capture_id, bound.live_capture_id);
    EXPECT_EQ(read_state().live_capture_id, registry.current->live_capture_id);
    EXPECT_EQ(read_state().manual_report_id, "r1");
}

// A start that joins a recording starts the kernel capture anew: a whole new
// state bound to no report. The running capture no longer owns it; the
// preparation for the same report ends it and binds a new one. A state that
// cannot be read is no proof of that and keeps the capture.
TEST_F(CapturePreparationTest, ARunningCaptureTheStateNoLongerBindsIsEndedAndANewOneBound) {
    write_state(manual_state());
    ASSERT_TRUE(prepare("r1"));
    const auto first = registry.current;
    ASSERT_TRUE(first);

    std::filesystem::remove(state_path());
    // With nothing running, a missing state gives capture_not_prepared. Here the running capture
    // still serves its report, and its worker is not asked to stop.
    ASSERT_TRUE(prepare("r1")) << "no state to read";
    EXPECT_EQ(registry.current, first);
    EXPECT_FALSE(first->stop_requested.load());

    // The fresh state names neither a report nor a capture id, so it can be read and does not bind
    // the running capture.
    write_state(manual_state());
    ASSERT_TRUE(prepare("r1"));
    EXPECT_EQ(started.size(), 2u);
    EXPECT_NE(registry.current.get(), first.get());
    // The test asked for no stop here; the preparation did so itself and returned only after the
    // old worker had finished.
    EXPECT_TRUE(first->stop_requested.load());
    EXPECT_TRUE(first->finished);
    EXPECT_FALSE(first->worker_handle) << "the ended thread was joined";
    const KernelDiagnosticLogState bound = read_state();
    EXPECT_EQ(bound.manual_report_id, "r1");
    EXPECT_EQ(bound.live_capture_id, registry.current->live_capture_id);
}

TEST_F(CapturePreparationTest, AStarterThatFailsLeavesTheNewIdInTheStateAndTheOldCaptureInTheRegistry) {
    write_state(manual_state());
    ASSERT_TRUE(prepare("r1"));
    const auto first = registry.current;
    // Finished first, or the next preparation would be served by this capture and not reach the
    // starter.
    stop_and_wait(*first);
    starter_works = false;
    EXPECT_EQ(prepare("r1").error(), "capture_worker_start_failed");
    EXPECT_EQ(registry.current, first);
    EXPECT_EQ(started.size(), 2u);
    // The new id is written to the state before the thread is started, while the registry changes
    // only after a start that worked. After a failure the two therefore name different captures.
    EXPECT_EQ(read_state().live_capture_id, started.back()->live_capture_id);
    EXPECT_NE(read_state().live_capture_id, first->live_capture_id);
}

// The fake time stands still between the rounds, so report, start time and row are the same for
// both captures. Digests that differ must come from the key, so rows cannot be matched across
// captures by their digests.
TEST_F(CapturePreparationTest, TwoPreparationsOfOneReportAtOneInstantHashTheSameRowDifferently) {
    write_state(manual_state());
    std::vector<std::string> digests;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(prepare("r1"));
        auto& capture = *registry.current;
        {
            std::lock_guard lock(capture.capture_lock);
            // The capture's own start on the fake clock, not the 05:06:00 of the written state.
            EXPECT_EQ(capture.state.started_at, "2025-03-04T05:06:07+00:00");
            digests.push_back(
                kernel_live_capture::keyed_capture_digest(capture.state.capture_key_bytes(), "connection", "conn-1"));
        }
        // Ends the capture so that the next round makes a new one; a running one would serve r1
        // again with the same key and equal digests. It is called after capture_lock has been
        // released.
        stop_and_wait(capture);
    }
    EXPECT_NE(digests[0], digests[1]);
}

TEST_F(CapturePreparationTest, TheExitStopGivesUpOnAThreadStillRunningAtItsDeadlineAndJoinsItOnceEnded) {
    write_state(manual_state());
    ASSERT_TRUE(prepare("r1"));
    const auto capture = registry.current;
    ASSERT_TRUE(capture);
    // Its thread replaced by one that stays inside a kernel query, whatever
    // the stop, until the test lets it go.
    stop_and_wait(*capture);
    // Cleared so that the flag seen later must be the exit stop's. The first worker's finished
    // stays true, so the refusal below rests on the thread still running, not on that flag.
    capture->stop_requested.store(false);
    std::mutex query;
    std::unique_lock held(query);
    {
        // The old thread is joined before emplace destroys its handle. The new one blocks on the
        // mutex the test holds and looks at no stop flag.
        std::lock_guard lock(capture->worker_lock);
        if (capture->worker_handle->joinable()) (void)capture->worker_handle->join();
        capture->worker_handle.emplace("test-capture-worker", [&query] { std::lock_guard in_query(query); });
    }
    const auto deadline = time.steady_now() + std::chrono::seconds(2);
    EXPECT_FALSE(stop_live_capture_before_exit(registry, deadline, time, time));
    EXPECT_TRUE(capture->stop_requested.load());
    {
        std::lock_guard lock(capture->worker_lock);
        EXPECT_TRUE(capture->worker_handle) << "a late thread stays the capture's";
    }
    // Lets the thread take the mutex and end, so the second stop can join it. That join also keeps
    // the local mutex alive for as long as the thread uses it.
    held.unlock();
    EXPECT_TRUE(stop_live_capture_before_exit(registry, time.steady_now() + std::chrono::hours(1), time, time));
    std::lock_guard lock(capture->worker_lock);
    EXPECT_FALSE(capture->worker_handle);
}

TEST_F(CapturePreparationTest, TheObservationIsTheBoundCapturesElseThePlaceholder) {
    const json::Value placeholder{{"prepared", false},
                                  {"captured", false},
                                  {"status", "limited"},
                                  {"limitedReason", "capture_not_started"},
                                  {"historyReplayed", false}};
    // Nothing is registered yet. The same placeholder comes back at the end for r2 while r1's
    // capture runs, so a report learns nothing of another's capture.
    EXPECT_EQ(manual_routing_observation_for_report("r1", registry), placeholder);
    write_state(manual_state());
    ASSERT_TRUE(prepare("r1"));
    // Set by hand, as the test's worker takes no samples; the 3 in the observation shows that it
    // is read from the capture at the time of the call.
    registry.current->sample_revision.store(3);
    const json::Value observed = manual_routing_observation_for_report("r1", registry);
    EXPECT_EQ(observed["captureId"], registry.current->live_capture_id);
    EXPECT_EQ(observed["sampleRevision"], 3);
    EXPECT_EQ(observed["schema"], "manual-routing-observation-v1");
    EXPECT_EQ(manual_routing_observation_for_report("r2", registry), placeholder);
}

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control
