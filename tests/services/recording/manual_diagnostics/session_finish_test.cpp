// The finish of a recording on a temporary machine: the closing events once,
// in order, after the recorded ones (a queued event among these), the final
// reports redacted and the session's files gone; a location that cannot be
// deleted, whose recovery keeps the recording and its periodic writer; a
// session of another report; no session at all.
#include "services/recording/manual_diagnostics/session_finish.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sim/faults.h"
#include "report_fixtures.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/periodic_writer.h"
#include "support/sim_network.h"

namespace pyrrox::manual_diagnostics {
namespace finish_test {

namespace fs = std::filesystem;
using namespace session_testing;
using Json = ::pyrrox::json::Value;

// Each test puts a session in place with record(), calls finish_manual_diagnostic_session with the
// collaborators from services(), and reads back the final files, the process state and the
// periodic writer's slot. The one test that skips record() covers a machine without a session. Two
// tests make the first finish fail through a one-time fault and then finish again, so a refused
// finish has to leave enough behind for the next one.
constexpr std::string_view kReportId = "20250304-050607-42";
constexpr std::string_view kStartedAt = "2025-03-04T05:06:07+00:00";

// A file that cannot be read counts as empty text. A check that some text is absent therefore
// holds for a missing file too, and needs a check of what is present beside it.
std::string finished_file_text(const fs::path& path) {
    auto text = platform::read_file(path);
    return text ? *text : std::string();
}

// Keeps the nested event of the lines typed "event" in file order, so an index into the result is
// a position among the events and not a line number of the log.
std::vector<Json> finished_event_lines(const fs::path& log) {
    std::vector<Json> out;
    std::istringstream lines(finished_file_text(log));
    for (std::string line; std::getline(lines, line);) {
        Json parsed = Json::parse(line);
        if (parsed["type"] == "event") out.push_back(std::move(parsed["event"]));
    }
    return out;
}

bool periodic_writer_running() {
    auto slot = store::manual_diagnostics_periodic_writer_slot();
    auto guard = slot->mutex.lock();
    return guard && slot->writer.has_value();
}

class SessionFinish : public SessionStoreTest {
protected:
    SessionFinish() {
        store::install_report_details_normalizer(report_normalization);
        folder = *report_folder();
    }
    // Queued events and the periodic writer are settled here because the base's destructor runs
    // next: it resets the shared process state, and then the temporary machine goes. A later write
    // would find neither.
    ~SessionFinish() override {
        (void)store::flush_manual_diagnostic_events();
        store::stop_manual_diagnostics_periodic_writer();
    }

    // A recording as a start leaves it: written with its in-progress files,
    // cached, the flag set and the periodic writer running.
    void record(std::string_view report_id, std::vector<ManualDiagnosticEvent> events) {
        ManualDiagnosticSession session = session_of(std::string(report_id), std::string(kStartedAt));
        session.events = std::move(events);
        // The session points at the in-progress text, so the final path that the first test
        // expects in the returned state has to come from the finish.
        session.report_path = (folder / in_progress_report_name(report_id)).string();
        auto& state = store::process_session_state();
        // One hold of the recorder lock spans the write, the cache and the flag, so nobody else
        // who takes the lock finds a session on disk that the cache still lacks.
        auto recorder = state.recorder.lock();
        ASSERT_TRUE(store::with_session_transaction(
            real_sleeper(), [&] { return store::write_manual_diagnostic_session(session, true); }));
        state.cache = session;
        state.active.store(true);
        // Released by hand, as the guard would otherwise last to the end of the function and the
        // periodic writer would be started under it.
        recorder.reset();
        store::start_manual_diagnostics_periodic_writer();
    }

    store::FinishServices services() {
        // The real clock: the flush waits for the event writer's thread, which
        // a clock that leaps on every sleep would outrun.
        return {system_clock(), real_sleeper(),
                [this](std::string_view id, const ManualDiagnosticsState& state, Json& summaries) {
                    // Noted on each call, so comparing the whole vector checks the number of calls
                    // as well as the id.
                    attached_for.emplace_back(id);
                    if (state.report_id) summaries["routingControlObservations"] = Json{{"status", "limited"}};
                }};
    }

    fs::path final_text(std::string_view id = kReportId) const { return folder / store::final_report_name(id); }
    fs::path final_log(std::string_view id = kReportId) const { return folder / store::final_event_log_name(id); }

    fs::path folder;
    std::vector<std::string> attached_for;
};

TEST_F(SessionFinish, TheClosingEventsComeOnceInOrderAfterTheRecordedOnesAndTheSessionGoes) {
    // Shares its key with the evidence the finish appends and differs in its message. Dropping old
    // closing events by key alone would lose it.
    auto start_evidence = event_at("2025-03-04T05:06:07+00:00", "manual.evidence.tcpOnly",
                                   "TCP-only / M7 diagnostic evidence captured at session start");
    record(kReportId, {event_at("2025-03-04T05:06:07+00:00", "manual.start", "Manual diagnostic recording started"),
                       start_evidence,
                       // A closing event left by an earlier, failed finish.
                       event_at("2025-03-04T05:06:08+00:00", "manual.stop", "Manual diagnostic recording stopped"),
                       secret_event("2025-03-04T05:06:09+00:00")});
    ASSERT_TRUE(fs::exists(folder / in_progress_report_name(kReportId)));
    // No flush follows here, so the event reaches the log ahead of the closing ones only if the
    // finish drains the queue before it appends them.
    store::emit_manual_diagnostic_event("page.queued", "Queued a moment before", Json::object(), false);

    Json summaries{{"liveCapture", {{"captured", true}}}, {"mediaSummary", {{"schema", "manual-media-summary-v1"}}}};
    auto finished = store::finish_manual_diagnostic_session(kReportId, summaries, services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_FALSE(finished->active);
    EXPECT_EQ(finished->report_id, std::string(kReportId));
    EXPECT_EQ(finished->report_path, final_text().string());
    EXPECT_EQ(attached_for, std::vector<std::string>{std::string(kReportId)});

    const auto lines = finished_event_lines(final_log());
    std::vector<std::string> keys;
    for (const Json& line : lines) keys.push_back(line["key"]);
    // Nine events: three of the four recorded ones, as the old manual.stop is dropped, then the
    // queued one and five closing ones. keys[2] is compared with itself, which leaves the key of
    // the secret event open.
    EXPECT_EQ(keys, (std::vector<std::string>{"manual.start", "manual.evidence.tcpOnly", keys[2], "page.queued",
                                              "manual.evidence.tcpOnly", "traffic.summary", "manual.media.summary",
                                              "manual.routing.summary", "manual.stop"}));
    EXPECT_EQ(finished->event_count, lines.size());
    EXPECT_EQ(lines[1]["message"], start_evidence.message);
    const Json& stop = lines.back()["details"];
    // The stop event repeats the details of traffic.summary, found at index 5, and holds what the
    // callback in services() added, so the callback has to run before this event is built.
    EXPECT_EQ(stop["trafficSummary"], lines[5]["details"]);
    EXPECT_EQ(stop["routingControlObservations"], (Json{{"status", "limited"}}));
    // The caller's liveCapture value becomes the details of manual.routing.summary unchanged.
    EXPECT_EQ(lines[7]["details"], (Json{{"captured", true}}));

    for (const fs::path& file : {final_text(), final_log()}) {
        const std::string text = finished_file_text(file);
        for (const std::string& secret : secret_texts()) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(finished_file_text(final_text()).find("completed"), std::string::npos);
    EXPECT_FALSE(fs::exists(roaming_copy()));
    EXPECT_FALSE(fs::exists(common_copy()));
    EXPECT_FALSE(fs::exists(folder / in_progress_report_name(kReportId)));
    EXPECT_FALSE(fs::exists(folder / in_progress_event_log_name(kReportId)));
    EXPECT_FALSE(store::process_session_state().active.load());
    EXPECT_FALSE(store::current_manual_diagnostic_binding());
    EXPECT_FALSE(periodic_writer_running());
}

// Neither liveCapture nor mediaSummary is given, so their two events are left out: one recorded
// event plus three makes four. What the callback adds under routingControlObservations brings no
// event of its own.
TEST_F(SessionFinish, WithoutMediaOrRoutingSummariesThreeClosingEventsAreAppended) {
    record(kReportId, {event_at("2025-03-04T05:06:07+00:00", "manual.start", "Manual diagnostic recording started")});
    auto finished = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_TRUE(finished) << finished.error();
    std::vector<std::string> keys;
    for (const Json& line : finished_event_lines(final_log())) keys.push_back(line["key"]);
    EXPECT_EQ(keys, (std::vector<std::string>{"manual.start", "manual.evidence.tcpOnly", "traffic.summary",
                                              "manual.stop"}));
}

TEST_F(SessionFinish, AnUndeletableLocationKeepsTheRecordingWithItsWriterAndBothReports) {
    record(kReportId, {event_at("2025-03-04T05:06:07+00:00", "manual.start", "Manual diagnostic recording started")});
    auto refusal = testing::fault("DeleteFileW", platform::sim::FaultKind::Fail, 5, roaming_copy().string());
    refusal.count = 1;
    testing::inject_fault(refusal);

    auto failed = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(roaming_copy().string() + ": ")) << failed.error();
    // Both reports are written before the deletion that fails here, so the refusal still leaves
    // them in the folder.
    EXPECT_TRUE(fs::exists(final_text()));
    EXPECT_TRUE(fs::exists(final_log()));
    EXPECT_TRUE(fs::exists(roaming_copy()));
    EXPECT_TRUE(periodic_writer_running());
    auto& state = store::process_session_state();
    EXPECT_TRUE(state.active.load());
    {
        auto recorder = state.recorder.lock();
        ASSERT_TRUE(state.cache);
        EXPECT_EQ(state.cache->events.size(), 1u) << "the closing events never reach the session";
    }

    // The next stop closes it and rewrites both reports.
    fs::remove(final_log());
    auto finished = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_TRUE(finished) << finished.error();
    // The log was removed just before the second finish, so only that call can have written it
    // again.
    EXPECT_TRUE(fs::exists(final_log()));
    EXPECT_FALSE(fs::exists(roaming_copy()));
    EXPECT_FALSE(periodic_writer_running());
}

// The two final files are one report: an event log that cannot be written
// takes the text report away again, and the recording goes on.
TEST_F(SessionFinish, AnEventLogThatCannotBeWrittenLeavesNoFinalReport) {
    record(kReportId, {event_at("2025-03-04T05:06:07+00:00", "manual.start", "Manual diagnostic recording started")});
    // The fault is bound to the event log's final path, so the text report is not hit by it and
    // there is something to take back. With a count of 1, the second finish gets through.
    auto full = testing::fault("MoveFileExW", platform::sim::FaultKind::Fail, 112, final_log().string());
    full.count = 1;
    testing::inject_fault(full);

    auto failed = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("(os error 112)"), std::string::npos) << failed.error();
    EXPECT_FALSE(fs::exists(final_text()));
    EXPECT_FALSE(fs::exists(final_log()));
    EXPECT_TRUE(fs::exists(roaming_copy()));
    EXPECT_TRUE(periodic_writer_running());
    EXPECT_TRUE(store::process_session_state().active.load());

    // The next stop writes both.
    auto finished = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_TRUE(fs::exists(final_text()));
    EXPECT_TRUE(fs::exists(final_log()));
}

TEST_F(SessionFinish, ASessionOfAnotherReportIsLeftAsItIs) {
    record("20250304-050607-43", {event_at("2025-03-04T05:06:07+00:00")});
    const std::string before = finished_file_text(roaming_copy());
    auto failed = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), store::kReportChanged);
    EXPECT_EQ(finished_file_text(roaming_copy()), before);
    EXPECT_FALSE(fs::exists(final_text()));
    EXPECT_TRUE(periodic_writer_running());
}

// Nothing to finish is a success and not an error: the answer equals a default-made state, and no
// text report appears, unlike after the other successful finishes.
TEST_F(SessionFinish, WithNoSessionAnywhereTheStateIsInactiveAndNothingIsWritten) {
    auto finished = store::finish_manual_diagnostic_session(kReportId, Json::object(), services());
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(*finished, ManualDiagnosticsState{});
    EXPECT_FALSE(fs::exists(final_text()));
    EXPECT_FALSE(periodic_writer_running());
}

}  // namespace finish_test
}  // namespace pyrrox::manual_diagnostics
