// The start of a manual session on a temporary machine, the kernel capture,
// the posture and the live capture doubles of the test: a new session and its
// events in order, the gate's refusals, a foreign capture, another capture
// failure, a join, another process's session adopted, the rollback of a
// faulted report folder, and two ids at one instant.
#include "services/diagnostics/manual_control/session_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "services/gui/operation_gate/operation_gate.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_manual_control {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;
using Json = ::pyrrox::json::Value;

// The process id handed to the start. The default capture reply names it as owner, so that capture
// counts as the start's own; the report id, by contrast, is checked against the real process id.
constexpr std::uint32_t kPid = 4242;

// The session state and the gate belong to the process and outlive a fixture, so a test would
// otherwise begin with the cached session or the set flags of the one before. The files on disk
// are not touched here.
void reset_process_state() {
    auto& state = store::process_session_state();
    {
        // The inner block gives the recorder lock back before the gate is locked further down, so
        // the two are not held together.
        auto recorder = state.recorder.lock();
        state.cache.reset();
    }
    state.active.store(false);
    state.last_check_ms.store(0);
    auto gate = operation_gate::lock_diagnostics_operation_gate();
    *gate = operation_gate::DiagnosticsOperationGate{};
}

// Reads the files under the transaction lock and not through the cache, so the tests see what was
// really written. A failed read and a missing session both come back empty.
std::optional<md::ManualDiagnosticSession> on_disk() {
    auto transaction = store::process_session_state().transaction.lock();
    auto read = store::read_manual_diagnostic_session();
    return read ? *read : std::nullopt;
}

// Removing a file that does not exist is no error for this call, so it can run before any session
// has been written.
void remove_session_files() {
    auto paths = md::manual_diagnostic_session_paths();
    ASSERT_TRUE(paths);
    for (const platform::Path& path : *paths) std::filesystem::remove(path);
}

std::vector<std::string> keys(const md::ManualDiagnosticSession& session) {
    std::vector<std::string> out;
    for (const auto& event : session.events) out.push_back(event.key);
    return out;
}

// Returns the details of the first event with this key, or null if there is none. The pointer
// leads into the given session, which must therefore outlive it.
const Json* details_of(const md::ManualDiagnosticSession& session, std::string_view key) {
    for (const auto& event : session.events) {
        if (event.key == key) return &event.details;
    }
    return nullptr;
}

bool manual_flag() { return operation_gate::lock_diagnostics_operation_gate()->manual_diagnostics_running; }

// The fixture scripts what the start asks of its surroundings and records the calls. A test sets
// the capture reply, a folder failure or a hook, runs the worker with `services()`, then compares
// the answer, the gate, the session on disk and the recorded calls.
class SessionStart : public ::testing::Test {
protected:
    SessionStart() {
        reset_process_state();
        // The report files are mirrored only once details are normalised.
        store::install_report_details_normalizer([](const Json& details) { return details; });
    }
    // Pending events are flushed before the reset drops the cache. Both happen in the destructor's
    // body, when the temporary machine and the clock still exist, since members are destroyed
    // after it.
    ~SessionStart() override {
        (void)store::flush_manual_diagnostic_events();
        reset_process_state();
    }

    // The initialisers are matched to the members by position, so their order must follow the
    // declaration. The callbacks refer to the fixture and read its settings when called, which
    // lets a test change the capture reply between two starts.
    StartServices services() {
        return StartServices{
            time,
            time,
            [this](std::string_view reason) -> Result<Json> {
                capture_starts.emplace_back(reason);
                return capture;
            },
            [this](std::string_view reason) -> Result<Json> {
                capture_finishes.emplace_back(reason);
                return Json::object();
            },
            // Asked between the reload and the write of a new session.
            [this](platform::KnownFolder folder) -> Result<platform::Path> {
                // The hook runs before the scripted failure is looked at, and only if a test has
                // set one, because calling an empty function object throws.
                if (before_write) before_write();
                if (folders_fail) return fail("known folder unavailable");
                return platform::known_folder_path(folder);
            },
            [this](std::string_view report_id) -> Result<void> {
                prepared.emplace_back(report_id);
                return success();
            },
            [](std::string_view) { return Json{{"prepared", true}, {"captured", true}}; },
            [] { return Json{{"checked", true}}; },
            [] { return std::optional<runtime_state::RuntimeView>(runtime_state::RuntimeView{}); },
            [] { return Json{{"schema", "manual-validation-v1"}}; },
            [this] { ++writer_starts; },
            kPid,
        };
    }

    testing::TempMachine machine;
    testing::FakeTime time;
    Result<Json> capture = Json{{"prepared", true}, {"ownerPid", kPid}, {"active", true}};
    bool folders_fail = false;
    std::function<void()> before_write;
    std::vector<std::string> capture_starts;
    std::vector<std::string> capture_finishes;
    std::vector<std::string> prepared;
    int writer_starts = 0;
};

TEST_F(SessionStart, ANewSessionHoldsItsStartEventsThenTheEvidenceInOrder) {
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    ASSERT_TRUE(state->active && state->report_id && state->report_path);
    const std::string& id = *state->report_id;
    // The id is a time stamp of 14 digits, a hyphen and the process id: an id such as
    // 20250101000000-77 has 14 + 1 + 2 = 17 characters.
    EXPECT_EQ(id.size(), 14 + 1 + std::to_string(platform::current_process_id()).size()) << id;
    EXPECT_EQ(id[14], '-');
    EXPECT_TRUE(state->report_path->ends_with(id + "-in-progress.txt")) << *state->report_path;
    EXPECT_TRUE(std::filesystem::exists(*state->report_path));

    auto session = on_disk();
    ASSERT_TRUE(session);
    // The order is part of what is tested: the start event comes first, then the evidence, so a
    // report reads from the start of the session onwards.
    EXPECT_EQ(keys(*session), (std::vector<std::string>{"manual.start", "manual.evidence.tcpOnly",
                                                        "manual.routing.prepared", "security.posture",
                                                        "process.launchAudit.snapshot", "kernel.diagnosticLogs",
                                                        "runtime.snapshot", "validation.build"}));
    const Json* start = details_of(*session, "manual.start");
    EXPECT_EQ(start->at("reportId"), id);
    EXPECT_EQ(start->at("activeSessionEnv"), "PYRROX_MANUAL_DIAGNOSTICS_ACTIVE");
    EXPECT_FALSE(start->at("activeSessionMirrors").empty());
    EXPECT_EQ(details_of(*session, "manual.routing.prepared")->at("prepared"), true);
    EXPECT_EQ(capture_starts, std::vector<std::string>{"manual-diagnostics"});
    EXPECT_EQ(prepared, std::vector<std::string>{id});
    // A capture is finished by the start only when it has to be undone, so a start that succeeds
    // must leave it running.
    EXPECT_TRUE(capture_finishes.empty());
    EXPECT_EQ(writer_starts, 1);
    EXPECT_TRUE(manual_flag());

    // The gate now refuses a second start, and nothing changes.
    auto again = start_manual_diagnostics_worker(services());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), kManualAlreadyRunning);
    EXPECT_EQ(capture_starts.size(), 1u);
    EXPECT_EQ(on_disk()->events.size(), session->events.size());
}

TEST_F(SessionStart, TheGateRefusesWithItsTextsAndChangesNothing) {
    struct Case {
        void (*set)(operation_gate::DiagnosticsOperationGate&);
        std::string_view refusal;  // empty: admitted
    };
    // The rows with two flags fix which refusal wins: a one-click run goes before a manual
    // session, and a cache clear goes before a one-click run. The last row sets nothing and must
    // be admitted, which shows that the reset alone does not cause a refusal.
    const Case cases[] = {
        {[](auto& g) { g.diagnostics_run_active = true; }, kOneClickRunning},
        {[](auto& g) { g.manual_diagnostics_running = true; }, kManualAlreadyRunning},
        {[](auto& g) { g.diagnostics_run_active = g.manual_diagnostics_running = true; }, kOneClickRunning},
        // A cache clear holding the gate: the client is about to restart.
        {[](auto& g) { g.cache_clear_active = g.cache_clear_restart_pending = true; }, kClientRestarting},
        {[](auto& g) { g.cache_clear_active = g.diagnostics_run_active = true; }, kClientRestarting},
        {[](auto& g) { g.self_test_running = true; }, operation_gate::kSelfTestRunning},
        {[](auto&) {}, ""},
    };
    for (const Case& c : cases) {
        // Gate, cache and files are all cleared for each row, since a session left behind would be
        // joined by the next start or break the check that nothing was written.
        reset_process_state();
        remove_session_files();
        capture_starts.clear();
        // The lock lives in a temporary and is released at the end of the statement. It must not
        // be kept across the worker's call, because the worker needs the gate itself.
        c.set(*operation_gate::lock_diagnostics_operation_gate());
        const operation_gate::DiagnosticsOperationGate before = *operation_gate::lock_diagnostics_operation_gate();
        auto state = start_manual_diagnostics_worker(services());
        // The start's own mark lives only while its worker runs.
        EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->manual_start_in_progress);
        if (c.refusal.empty()) {
            EXPECT_TRUE(state) << state.error();
            EXPECT_TRUE(manual_flag());
            continue;
        }
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error(), c.refusal);
        // The whole gate is compared with its copy from before the call, so a refusal may neither
        // clear the flag of the operation that runs nor leave one of its own.
        EXPECT_EQ(*operation_gate::lock_diagnostics_operation_gate(), before);
        EXPECT_TRUE(capture_starts.empty());
        EXPECT_FALSE(on_disk());
    }
}

// While the start's worker runs, a cache clear or a self test sees it.
TEST_F(SessionStart, TheStartIsMarkedWhileItsWorkerRuns) {
    bool marked_during = false;
    // The hook is called from the folder lookup, in the middle of the start, so it sees the gate
    // as another operation would at that moment.
    before_write = [&] { marked_during = operation_gate::lock_diagnostics_operation_gate()->manual_start_in_progress; };
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    EXPECT_TRUE(marked_during);
    EXPECT_FALSE(operation_gate::lock_diagnostics_operation_gate()->manual_start_in_progress);
}

TEST_F(SessionStart, AForeignCaptureRefusesAndLeavesTheGateClear) {
    // The text names process 77 as owner, not the start's own id. This failure ends the start and
    // is passed on word for word, while the failure in the next test is only recorded.
    const std::string foreign =
        "sing-box diagnostic capture is already active (ownerPid=77, reason=manual-diagnostics)";
    capture = fail(foreign);
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error(), foreign);
    EXPECT_FALSE(manual_flag());
    // The capture belongs to someone else, so the start must not finish it when it backs out.
    EXPECT_TRUE(capture_finishes.empty());
    EXPECT_FALSE(on_disk());

    capture = Json{{"prepared", true}, {"ownerPid", kPid}};
    // The second start succeeds only because the refused one took its flag back from the gate; a
    // flag left set would answer that a manual session is already running.
    EXPECT_TRUE(start_manual_diagnostics_worker(services()));
}

TEST_F(SessionStart, AnotherCaptureFailureIsRecordedAndTheStartGoesOn) {
    capture = fail("capture folder unavailable");
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    auto session = on_disk();
    ASSERT_TRUE(session);
    // The error text goes into the event instead of the start's answer. Without a kernel capture
    // there is nothing for the live capture to attach to, so it is not prepared and the routing
    // event gives the limit as its reason.
    EXPECT_EQ(*details_of(*session, "kernel.diagnosticLogs"),
              (Json{{"active", false}, {"captured", false}, {"startError", "capture folder unavailable"}}));
    EXPECT_EQ(details_of(*session, "manual.routing.prepared")->at("limitedReason"),
              "live_capture_owner_or_report_unavailable");
    EXPECT_TRUE(prepared.empty());
}

TEST_F(SessionStart, ARecordedSessionIsJoinedWithoutANewStartEvent) {
    md::ManualDiagnosticSession recorded;
    recorded.report_id = "20250101000000-77";
    recorded.started_at = "2025-01-01T00:00:00+00:00";
    {
        // The block ends the transaction before the worker starts, as the worker goes through the
        // same session store. The write happens outside any start, so the session is known from
        // disk alone.
        auto transaction = store::process_session_state().transaction.lock();
        ASSERT_TRUE(store::write_manual_diagnostic_session(recorded, false));
    }
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->report_id, recorded.report_id);
    auto session = on_disk();
    ASSERT_TRUE(session);
    // The session already began elsewhere, so a second start event would be false. The evidence is
    // still gathered, as the build event shows, and the writer and the gate are set as for a new
    // session.
    EXPECT_EQ(details_of(*session, "manual.start"), nullptr);
    EXPECT_NE(details_of(*session, "validation.build"), nullptr);
    EXPECT_EQ(writer_starts, 1);
    EXPECT_TRUE(manual_flag());
}

TEST_F(SessionStart, ASessionAnotherProcessRecordedMeanwhileIsAdoptedAsItIs) {
    md::ManualDiagnosticSession theirs;
    theirs.report_id = "20250101000000-77";
    theirs.started_at = "2025-01-01T00:00:00+00:00";
    // The hook writes after the start has found no session and before it writes its own. The start
    // must look again at that point: otherwise it would overwrite the other process's session with
    // a new id.
    before_write = [&] {
        auto transaction = store::process_session_state().transaction.lock();
        ASSERT_TRUE(store::write_manual_diagnostic_session(theirs, false));
    };
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->report_id, theirs.report_id);
    auto session = on_disk();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->report_id, theirs.report_id);
    EXPECT_EQ(details_of(*session, "manual.start"), nullptr);
}

TEST_F(SessionStart, AFaultedReportFolderRollsBack) {
    folders_fail = true;
    auto state = start_manual_diagnostics_worker(services());
    ASSERT_FALSE(state);
    // The expected text is made by the same function with the same failing lookup, so the test
    // holds whatever wording that function puts around the error.
    EXPECT_EQ(state.error(), md::report_folder([](platform::KnownFolder) -> Result<platform::Path> {
                                 return fail("known folder unavailable");
                             }).error());
    EXPECT_FALSE(manual_flag());
    // Unlike with a foreign capture, this one had been started by the session itself, so it has to
    // be finished, with a reason that names the failed start. The flag, the files and the active
    // mark must be back as they were, and the writer not started.
    EXPECT_EQ(capture_finishes, std::vector<std::string>{"manual-diagnostics-start-failed"});
    EXPECT_FALSE(on_disk());
    EXPECT_EQ(writer_starts, 0);
    EXPECT_FALSE(store::process_session_state().active.load());
}

TEST_F(SessionStart, TwoSessionsStartedAtOneInstantGetTwoIds) {
    auto first = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(first) << first.error();
    // Both steps are needed for a true second start: with the gate still set it would be refused,
    // and with the files still there it would join the first session and return the same id.
    remove_session_files();
    reset_process_state();
    auto second = start_manual_diagnostics_worker(services());
    ASSERT_TRUE(second) << second.error();
    // The test does not move the clock and both starts run in one process, so a time stamp and a
    // process id taken as they are would give the same id twice.
    EXPECT_NE(first->report_id, second->report_id);
}

}  // namespace
}  // namespace pyrrox::diagnostic_manual_control
