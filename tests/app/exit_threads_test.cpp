// The window process's way out: the manual session's periodic writer and its
// live capture's thread end before the exit tears down what they use, none
// starts again after it, and the recording stays on disk for the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "app/app_shell.h"
#include "platform/files.h"
#include "services/diagnostics/manual_control/capture_preparation.h"
#include "services/recording/manual_diagnostics/capture_state_fixture.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"
#include "services/recording/manual_diagnostics/report_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::app {
namespace {

namespace control = diagnostic_manual_control;
namespace store = manual_diagnostics::store;
namespace session_testing = manual_diagnostics::session_testing;
using kernel_live_capture::LiveCapture;

platform::Path kernel_state_path() {
    return startup_recovery::sing_box_data_dir().value() / kernel_live_capture::kStateFileName;
}

struct ExitThreads : session_testing::SessionStoreTest {
    testing::FakeTime time;
    std::shared_ptr<LiveCapture> capture;

    ExitThreads() {
        store::install_report_details_normalizer(&session_testing::report_normalization);
        auto session = session_testing::session_of("r-1", "2025-03-04T05:06:07+00:00");
        session.events.push_back(session_testing::event_at("2025-03-04T05:06:08+00:00"));
        EXPECT_TRUE(store::with_session_transaction(
            time, [&] { return store::write_manual_diagnostic_session(session, false, time); }));
        session_testing::write_capture_state(std::nullopt, std::nullopt);
    }
    // Whatever the test found, no thread outlives the machine.
    ~ExitThreads() override {
        store::stop_manual_diagnostics_periodic_writer();
        control::stop_live_capture();
    }

    // The process registry's capture for "r-1", its thread a stand-in that
    // runs until a stop is asked.
    Result<void> prepare_capture() {
        auto services = control::standard_preparation_services(time, time);
        services.start_worker = [this](const std::shared_ptr<LiveCapture>& prepared) -> Result<void> {
            capture = prepared;
            std::lock_guard lock(prepared->worker_lock);
            prepared->worker_handle.emplace("test-capture-worker", [raw = prepared.get()] {
                std::unique_lock completion(raw->completion_lock);
                raw->completion.wait(completion, [&] { return raw->stop_requested.load(); });
                raw->finished = true;
                raw->completion.notify_all();
            });
            return success();
        };
        return control::prepare_manual_routing_capture("r-1", control::live_capture_registry(), services);
    }
};

TEST_F(ExitThreads, TheWriterAndTheCaptureThreadEndAndTheRecordingStaysForTheResume) {
    store::start_manual_diagnostics_periodic_writer();
    const auto slot = store::manual_diagnostics_periodic_writer_slot();
    ASSERT_TRUE(slot->writer);
    ASSERT_TRUE(prepare_capture());
    ASSERT_TRUE(capture);
    const std::string bound_state = platform::read_file(kernel_state_path()).value();

    stop_threads_before_exit();

    EXPECT_FALSE(slot->writer) << "the periodic writer still runs at the exit";
    {
        std::lock_guard lock(capture->worker_lock);
        EXPECT_FALSE(capture->worker_handle) << "the capture's thread was not joined";
    }
    EXPECT_TRUE(capture->stop_requested.load());
    // Not ended: the session, the kernel capture and its binding to the report.
    auto session = store::read_manual_diagnostic_session();
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(*session);
    EXPECT_EQ((*session)->report_id, "r-1");
    EXPECT_EQ(platform::read_file(kernel_state_path()).value(), bound_state);

    // Nothing starts again on the way out.
    store::start_manual_diagnostics_periodic_writer();
    EXPECT_FALSE(slot->writer);
    auto again = prepare_capture();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), control::kProcessExiting.name());
}

}  // namespace
}  // namespace pyrrox::app
