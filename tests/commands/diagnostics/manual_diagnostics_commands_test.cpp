// The manual-session commands on a temporary machine: the state's one
// serialised form, the append checks in their order (the case keys, the
// reserved prefixes and their near misses, the size caps at their edges), a
// critical event on disk before the answer, a full queue counted, the answer
// of a busy recorder, and the report opening's table.
#include "commands/diagnostics/manual_diagnostics_commands.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "commands/shell/managed_states.h"
#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/event_writer.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/session_store.h"
#include "foundation/sha256.h"
#include "platform/known_folders.h"
#include "support/fake_desktop_shell.h"
#include "support/manual_diagnostics_double.h"
#include "support/manual_event_flush.h"
#include "support/temp_machine.h"

namespace pyrrox::commands::diagnostics {
namespace {

namespace md = manual_diagnostics;
namespace store = manual_diagnostics::store;
using Json = ::pyrrox::json::Value;

// The case path's answer to a case event without details: its first check.
const std::string kStaleRun = "Stale diagnostic run; refresh diagnostic state";

constexpr const char* kNoSession =
    R"({"active":false,"reportId":null,"startedAt":null,"eventCount":0,"reportPath":null,"activeTestCase":null})";

void reset_session_state() {
    auto& state = store::process_session_state();
    {
        auto recorder = state.recorder.lock();
        state.cache.reset();
    }
    state.active.store(false);
    state.last_check_ms.store(0);
}

std::size_t events_on_disk() {
    auto read = store::read_manual_diagnostic_session();
    return read && *read ? (*read)->events.size() : 0;
}

ManualDiagnosticEventInput page_event(std::string key, std::string message = "m", Json details = nullptr,
                                 std::optional<bool> critical = std::nullopt) {
    ManualDiagnosticEventInput input;
    input.key = std::move(key);
    input.message = std::move(message);
    input.details = std::move(details);
    input.critical = critical;
    return input;
}

struct ManualCommands : ::testing::Test {
    ManualCommands() {
        reset_session_state();
        md::ManualDiagnosticSession session;
        session.report_id = "r1";
        session.started_at = "2025-03-04T05:06:07+00:00";
        EXPECT_TRUE(store::write_manual_diagnostic_session(session, false));
        (void)store::refresh_manual_diagnostics_state();
        EXPECT_TRUE(store::flush_manual_diagnostic_events());
    }
    ~ManualCommands() override {
        (void)store::flush_manual_diagnostic_events();
        reset_session_state();
    }
    pyrrox::testing::TempMachine machine;
};

TEST(ManualStateForm, MembersInTheirOrderAndNullsKept) {
    EXPECT_EQ(serialize_manual_diagnostics_state({}).value(), kNoSession);
    md::ManualDiagnosticsState state;
    state.active = true;
    state.report_id = "r1";
    state.started_at = "2025-03-04T05:06:07+00:00";
    state.event_count = 3;
    state.report_path = "/d/a b.jsonl";
    state.active_test_case = Json{{"caseId", "c"}, {"at", 7}};
    EXPECT_EQ(serialize_manual_diagnostics_state(state).value(),
              R"({"active":true,"reportId":"r1","startedAt":"2025-03-04T05:06:07+00:00","eventCount":3,)"
              R"("reportPath":"/d/a b.jsonl","activeTestCase":{"at":7,"caseId":"c"}})");
}

TEST(ManualStateForm, TheStateQueryAddsTheLatestOneClickRun) {
    std::string none = kNoSession;
    none.insert(none.size() - 1, R"(,"oneClickRun":null)");
    EXPECT_EQ(serialize_diagnostics_state({}, {}), none);
    one_click::RecordedRun run;
    run.none = false;
    run.running = true;
    run.progress = {R"({"step":"start"})", R"({"step":"preflight"})"};
    EXPECT_EQ(Json::parse(serialize_diagnostics_state({}, run))["oneClickRun"],
              Json::parse(R"({"running":true,"progress":[{"step":"start"},{"step":"preflight"}],"report":null,"error":null})"));
    run.running = false;
    run.report = R"({"reportPath":"/d/r.txt","summaryStatus":"pass"})";
    EXPECT_EQ(Json::parse(serialize_diagnostics_state({}, run))["oneClickRun"]["report"],
              Json::parse(*run.report));
    run.report.reset();
    run.error = "diagnostics_report_not_written:cause=full;folder=/d;error=x";
    EXPECT_EQ(Json::parse(serialize_diagnostics_state({}, run))["oneClickRun"]["error"], *run.error);
}

TEST(ManualEventInput, RequiredMembersOptionalCriticalUnknownIgnored) {
    auto read = ManualDiagnosticEventInput::from_value(Json::parse(
        R"({"key":"k","message":"m","details":null,"other":1})"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, page_event("k"));
    EXPECT_EQ(ManualDiagnosticEventInput::from_value(Json::parse(
                  R"({"key":"k","message":"m","details":[1],"critical":true})"))->critical, true);
    for (const char* refused : {R"({"key":"k","message":"m"})", R"({"key":"k","details":1})",
                                R"({"key":1,"message":"m","details":1})",
                                R"({"key":"k","message":"m","details":1,"critical":"yes"})"}) {
        EXPECT_FALSE(ManualDiagnosticEventInput::from_value(Json::parse(refused))) << refused;
    }
}

TEST_F(ManualCommands, ChecksInOrderAndOnlyAdmittedEventsRecorded) {
    const std::string at_key_edge(kMaxEventKeyBytes, 'k');
    const std::string at_message_edge(kMaxEventMessageBytes, 'm');
    // A text of n bytes is n + 2 in compact JSON.
    const Json at_details_edge = std::string(kMaxEventDetailsBytes - 2, 'd');
    const Json over_details_edge = std::string(kMaxEventDetailsBytes - 1, 'd');
    struct Case {
        ManualDiagnosticEventInput input;
        std::string refusal;  // empty: admitted
    };
    const Case cases[] = {
        {page_event("validation.case.begin", "m", nullptr, false), kStaleRun},
        {page_event("validation.case.end", "m", nullptr, true), kStaleRun},
        {page_event("validation.note"), std::string(kReservedKey)},
        {page_event("validation.", "m", nullptr, true), std::string(kReservedKey)},
        {page_event("manual.routing.custom"), std::string(kReservedKey)},
        {page_event("validation"), ""},
        {page_event("manual.routingX"), ""},
        {page_event("validation.case.beginx"), std::string(kReservedKey)},
        {page_event(at_key_edge), ""},
        {page_event(at_key_edge + "k"), std::string(kEventTooLarge)},
        {page_event("page.note", at_message_edge), ""},
        {page_event("page.note", at_message_edge + "m", nullptr, true), std::string(kEventTooLarge)},
        {page_event("page.note", "m", at_details_edge), ""},
        {page_event("page.note", "m", over_details_edge, true), std::string(kEventTooLarge)},
    };
    std::size_t admitted = 0;
    for (const Case& c : cases) {
        const std::size_t before = events_on_disk();
        auto answer = append_manual_diagnostic_event(c.input);
        ASSERT_TRUE(store::flush_manual_diagnostic_events());
        if (c.refusal.empty()) {
            ASSERT_TRUE(answer) << c.input.key.substr(0, 30) << ": " << answer.error();
            EXPECT_EQ(events_on_disk(), before + 1) << c.input.key.substr(0, 30);
            ++admitted;
        } else {
            ASSERT_FALSE(answer) << c.input.key.substr(0, 30);
            EXPECT_EQ(answer.error(), c.refusal) << c.input.key.substr(0, 30);
            EXPECT_EQ(events_on_disk(), before) << c.input.key.substr(0, 30);
        }
    }
    EXPECT_EQ(admitted, 5u);
}

// A case event takes the identity twice around the kernel configuration's
// digest, then the case path; without the configuration a begin is refused.
TEST_F(ManualCommands, ACaseEventTakesTheIdentityAndTheConfigurationDigest) {
    pyrrox::testing::ManualDiagnosticsDoubleScope seam;
    seam->evidence = Json{{"ready", true}, {"intentRevision", 3}};
    const auto config = *platform::known_folder_path(platform::KnownFolder::RoamingAppData) / "pyrrox-desktop" /
                        "sing-box" / "sing-box-config.json";
    const Json begin_details{{"runId", "r1"}, {"expectedOutbound", "direct"}};
    auto refused = append_manual_diagnostic_event(page_event("validation.case.begin", "", begin_details));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Runtime is not ready or its config is unavailable; wait for the selected mode to connect");
    EXPECT_EQ(seam->evidence_collections, 2);

    std::filesystem::create_directories(config.parent_path());
    std::ofstream(config) << R"({"inbounds":[]})";
    auto begun = append_manual_diagnostic_event(page_event("validation.case.begin", "", begin_details));
    ASSERT_TRUE(begun) << begun.error();
    const Json open = Json::parse(*begun)["activeTestCase"];
    EXPECT_EQ(open["configSha256"], sha256_hex(R"({"inbounds":[]})"));
    EXPECT_EQ(open["identity"], seam->evidence);
    EXPECT_EQ(open["targetLabel"], "other-redacted");

    std::filesystem::remove(config);
    auto ended = append_manual_diagnostic_event(
        page_event("validation.case.end", "", Json{{"runId", "r1"}, {"caseId", open["caseId"]}}, false));
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(Json::parse(*ended)["activeTestCase"], nullptr);
    auto session = store::read_manual_diagnostic_session();
    ASSERT_TRUE(session && *session);
    const Json result = (*session)->events.back().details["result"];
    EXPECT_EQ(result["status"], "interfered");
    EXPECT_EQ(result["configSha256After"], nullptr);
}

TEST_F(ManualCommands, ACriticalEventIsOnDiskBeforeTheAnswer) {
    // The writer held: only a synchronous write can reach the file.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    store::ScopedWriterPersist held([released](md::ManualDiagnosticEvent e) {
        released.wait();
        store::persist_manual_diagnostic_event(std::move(e));
    });
    auto answer = append_manual_diagnostic_event(page_event("page.stop", "Stop", Json{{"x", 1}}, true));
    ASSERT_TRUE(answer) << answer.error();
    auto session = store::read_manual_diagnostic_session();
    ASSERT_TRUE(session && *session);
    ASSERT_EQ((*session)->events.size(), 1u);
    EXPECT_EQ((*session)->events[0].key, "page.stop");
    EXPECT_EQ(Json::parse(*answer)["eventCount"], 1);
    EXPECT_EQ(Json::parse(*answer)["reportId"], "r1");
    release.set_value();
}

TEST_F(ManualCommands, AFullQueueDropsAndCountsWhatItLost) {
    const auto drops_before = store::manual_event_drop_count().load();
    std::size_t on_disk = 0;
    {
        std::promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> first{true};
        store::ScopedWriterPersist held([&, released](md::ManualDiagnosticEvent e) {
            if (first.exchange(false)) entered.set_value();
            released.wait();
            store::persist_manual_diagnostic_event(std::move(e));
        });
        ASSERT_TRUE(append_manual_diagnostic_event(page_event("page.first")));
        entered.get_future().wait();
        // One in the writer's hands, 128 slots, one over.
        for (int i = 0; i < 129; ++i) {
            auto answer = append_manual_diagnostic_event(page_event("page.tick", "m", i));
            ASSERT_TRUE(answer) << answer.error();
            // Queued, not yet written: the cache counts none of them.
            EXPECT_EQ(Json::parse(*answer)["eventCount"], 0);
        }
        release.set_value();
        const Result<void> flushed = pyrrox::testing::flush_manual_events_fully();
        ASSERT_TRUE(flushed) << flushed.error();
        on_disk = events_on_disk();
    }
    const auto dropped = store::manual_event_drop_count().load() - drops_before;
    EXPECT_GE(dropped, 1u);
    EXPECT_EQ(on_disk + dropped, 130u);
}

TEST_F(ManualCommands, ABusyRecorderAnswersTheFlagAlone) {
    std::string answer;
    {
        auto recorder = store::process_session_state().recorder.lock();
        ASSERT_TRUE(recorder);
        auto appended = append_manual_diagnostic_event(page_event("page.note"));
        ASSERT_TRUE(appended) << appended.error();
        answer = *appended;
    }
    EXPECT_EQ(answer, R"({"active":true,"reportId":null,"startedAt":null,"eventCount":0,"reportPath":null,)"
                      R"("activeTestCase":null})");
    ASSERT_TRUE(store::flush_manual_diagnostic_events());
    EXPECT_EQ(events_on_disk(), 1u);
}

TEST_F(ManualCommands, TheStateIsReadOnTheBlockingPool) {
    testing::FakeDesktopShell shell;
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 2, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 2, 0, std::chrono::milliseconds(1000)}};
    AppHandle app{shell, states, tasks, blocking};
    auto state = get_manual_diagnostics_state(app);
    ASSERT_TRUE(state) << state.error();
    const Json read = Json::parse(*state);
    EXPECT_EQ(read["active"], true);
    EXPECT_EQ(read["reportId"], "r1");
    EXPECT_EQ(read["eventCount"], 0);
}

TEST(OpenReport, OnlyAReportOfTheFolderItselfIsHandedToTheShellAsOneTarget) {
    pyrrox::testing::TempMachine machine;
    const platform::Path folder = md::report_folder().value();
    const auto plant = [](const platform::Path& path) { std::ofstream(path) << "report"; };
    const platform::Path report = folder / "pyrrox-diagnostics-%PATH%&x.txt";
    plant(report);
    plant(folder / "notes.txt");
    plant(folder / "pyrrox-diagnostics-a.log");
    std::filesystem::create_directories(folder / "pyrrox-diagnostics-dir.txt");
    std::filesystem::create_directories(folder.parent_path() / "elsewhere");
    plant(folder.parent_path() / "elsewhere" / "pyrrox-manual-diagnostics-r.txt");
    std::filesystem::create_symlink(report, folder / "pyrrox-manual-diagnostics-link.txt");

    for (const platform::Path& refused :
         {folder / "pyrrox-diagnostics-missing.txt", folder / "pyrrox-diagnostics-dir.txt", folder / "notes.txt",
          folder / "pyrrox-diagnostics-a.log", folder.parent_path() / "elsewhere" / "pyrrox-manual-diagnostics-r.txt",
          folder / "pyrrox-manual-diagnostics-link.txt", folder}) {
        auto opened = open_diagnostic_report(refused.string());
        ASSERT_FALSE(opened) << refused;
        EXPECT_EQ(opened.error(), kReportNotFound) << refused;
    }
    ASSERT_TRUE(open_diagnostic_report(report.string()));
    const auto opens = machine.store("shell").value("opens", Json::array());
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["target"], report.string());
    EXPECT_TRUE(machine.store("shell").value("launches", Json::array()).empty());
    EXPECT_TRUE(machine.store("processes").value("processes", Json::array()).empty());
}

}  // namespace
}  // namespace pyrrox::commands::diagnostics

namespace pyrrox::commands::diagnostics {
namespace {

// The start's and the stop's own layer over a worker of the test's: the flag
// held refuses without running it; every outcome gives the flag back.
TEST(ManualStartAndStop, TheFlagIsClaimedOnceAndGivenBackWhateverTheWorkerGives) {
    testing::FakeDesktopShell shell;
    ManagedStates states;
    WorkerPool tasks{PoolPolicy{"pyrrox-test-task", 1, 2, 0, std::chrono::milliseconds(1000)}};
    WorkerPool blocking{PoolPolicy{"pyrrox-test-block", 1, 2, 0, std::chrono::milliseconds(1000)}};
    AppHandle app{shell, states, tasks, blocking};
    md::ManualDiagnosticsState started;
    started.active = true;
    started.report_id = "20250304050607-42";

    using Command = Result<std::string> (*)(AppHandle&, StartWorker, std::atomic<bool>&);
    const std::pair<Command, std::string_view> commands[] = {
        {&start_manual_diagnostics, kStartWorkerFailed},
        {&stop_manual_diagnostics, kStopWorkerFailed},
    };
    for (const auto& [command, undelivered] : commands) {
        std::atomic<bool> busy{true};
        int runs = 0;
        auto refused = command(app, [&]() -> Result<md::ManualDiagnosticsState> {
            ++runs;
            return started;
        }, busy);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kOperationBusy);
        EXPECT_EQ(runs, 0);
        EXPECT_TRUE(busy.load());

        busy.store(false);
        struct Case {
            std::function<Result<md::ManualDiagnosticsState>()> worker;
            Result<std::string> answer;
        };
        const Case cases[] = {
            {[&]() -> Result<md::ManualDiagnosticsState> {
                 EXPECT_TRUE(busy.load());
                 return started;
             },
             serialize_manual_diagnostics_state(started)},
            {[]() -> Result<md::ManualDiagnosticsState> { return fail("manual diagnostics already running"); },
             fail("manual diagnostics already running")},
            {[]() -> Result<md::ManualDiagnosticsState> { throw std::runtime_error("worker fault"); },
             fail(std::string(undelivered))},
        };
        for (const Case& c : cases) {
            auto answer = command(app, c.worker, busy);
            ASSERT_EQ(bool(answer), bool(c.answer));
            EXPECT_EQ(answer ? *answer : answer.error(), c.answer ? *c.answer : c.answer.error());
            EXPECT_FALSE(busy.load());
        }
    }
}

}  // namespace
}  // namespace pyrrox::commands::diagnostics
