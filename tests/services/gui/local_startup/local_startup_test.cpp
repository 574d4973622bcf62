// The local startup status: the event ring and its text rules, the gate and
// the readiness label, the retry, the profile notice and the startup view's
// acknowledgement, the report writer, the export and the wait window's text.
// Each test runs in its own process: the record starts "notStarted".
#include "services/gui/local_startup/local_startup_status.h"

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/json/value.h"
#include "services/gui/local_startup/startup_report.h"
#include "support/startup_report_quiet.h"

namespace pyrrox::local_startup {
namespace {

// Reads in binary, so the bytes compare exactly with the encoded report. A file that does not open
// yields an empty string, which lets callers poll the path before the report exists.
std::string read_startup_file(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(LocalStartupEvents, StagesAndCodesOutsideTheirRulesAreKeptAsAFailure) {
    testing::StartupReportMachine quiet_machine;
    struct EventCase {
        std::string stage;
        std::string code;
        std::string stored_stage;
        std::string stored_code;
    };
    // 96 characters is the longest code kept as it is; the 97-character one is replaced whole, not
    // cut short.
    const std::string code96(96, 'a');
    const std::string code97(97, 'a');
    // The text stored in place of a refused stage or code. Each of the two is judged on its own:
    // "net-work" is replaced while its code "ready" stays, and "profile " with "ready\n" loses
    // both.
    const std::string bad(kStartupOperationFailed);
    // The two rules differ on empty text: an empty stage is kept as "", an empty code becomes the
    // failure text. Digits and underscores pass, while an upper-case letter, a hyphen, a blank or
    // a line break does not.
    const std::vector<EventCase> cases = {
        {"network", code96, "network", code96},
        {"network", code97, "network", bad},
        {"network", "", "network", bad},
        {"network", "Ready", "network", bad},
        {"network", "baseline-limited", "network", bad},
        {"native_surface", "wait_window_0_shown", "native_surface", "wait_window_0_shown"},
        {"net-work", "ready", bad, "ready"},
        {"", "ready", "", "ready"},
        {"profile ", "ready\n", bad, bad},
    };
    // Nine events stay below the ring's 32, so none is pushed out and events[i] belongs to
    // cases[i].
    for (const auto& c : cases) record_startup_event(c.stage, c.code, std::chrono::milliseconds(7));
    const auto events = snapshot_local_startup_status().events;
    // Must stop the test on a mismatch, because the loop below indexes events by the size of
    // cases.
    ASSERT_EQ(events.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(events[i].stage, cases[i].stored_stage) << i;
        EXPECT_EQ(events[i].code, cases[i].stored_code) << i;
        // Replacing the text leaves the duration alone: 7 ms is stored for refused events too.
        EXPECT_EQ(events[i].elapsed_ms, 7u) << i;
    }
}

TEST(LocalStartupEvents, DurationsAreWholeMillisecondsSaturatingAt64Bits) {
    testing::StartupReportMachine quiet_machine;
    // 1 s gives 1000 ms and 999'999'999 ns gives 999 whole ms, together 1999: the rest is cut off,
    // not rounded up to 2000.
    EXPECT_EQ(saturating_elapsed_ms(1, 999'999'999), 1999u);
    EXPECT_EQ(saturating_elapsed_ms(0, 999'999), 0u);
    // The largest value reached without saturating: 18'446'744'073'709'551 s is ...551'000 ms, and
    // 615 ms more lands exactly on the 64-bit maximum. The 616 ms of the next check would be one
    // too many and wrap to 0.
    EXPECT_EQ(saturating_elapsed_ms(18'446'744'073'709'551u, 615'000'000), 18'446'744'073'709'551'615u);
    EXPECT_EQ(saturating_elapsed_ms(18'446'744'073'709'551u, 616'000'000), 18'446'744'073'709'551'615u);
    // Here the seconds alone overflow once multiplied by 1000, before any nanoseconds are added.
    EXPECT_EQ(saturating_elapsed_ms(std::numeric_limits<std::uint64_t>::max(), 0), 18'446'744'073'709'551'615u);
    record_startup_event("network", "ready", std::numeric_limits<std::uint64_t>::max(), 999'999'999);
    // A duration can be negative, unlike the seconds and nanoseconds above; it is stored as 0
    // instead of wrapping to a huge unsigned number.
    record_startup_event("network", "ready", std::chrono::nanoseconds(-5));
    const auto events = snapshot_local_startup_status().events;
    EXPECT_EQ(events.at(0).elapsed_ms, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(events.at(1).elapsed_ms, 0u);
}

TEST(LocalStartupEvents, TheRingKeepsTheNewest32) {
    testing::StartupReportMachine quiet_machine;
    // One event more than the ring holds: code_0 is pushed out, so the snapshot runs from code_1
    // at the front to code_32 at the back, oldest first.
    for (int i = 0; i < 33; ++i) record_startup_event("step", "code_" + std::to_string(i), std::chrono::nanoseconds(0));
    const auto events = snapshot_local_startup_status().events;
    ASSERT_EQ(events.size(), 32u);
    EXPECT_EQ(events.front().code, "code_1");
    EXPECT_EQ(events.back().code, "code_32");
}

TEST(LocalStartupStatus, AFreshRecordAndItsJsonFormInKeyOrder) {
    testing::StartupReportMachine quiet_machine;
    const auto fresh = snapshot_local_startup_status();
    // Compared as text, not as parsed JSON, so a changed key order, a renamed key or another
    // version string fails here.
    EXPECT_EQ(serialize_local_startup_status(fresh),
              R"({"schemaVersion":1,"appVersion":"1.1.145","phase":"notStarted","workerActive":false,)"
              R"("profileReady":false,"networkFinished":false,"networkRequestsAllowed":false,"canRetry":false,)"
              R"("events":[]})");
    // Until the GUI's shell start engages it, the gate passes.
    EXPECT_TRUE(check_local_startup_ready());

    // One event shows the indented form with a filled list. The encoded text has no line break at
    // its end; the report file adds one, the export does not.
    record_startup_event("network", "started", std::chrono::milliseconds(12));
    EXPECT_EQ(encode_local_startup_status(snapshot_local_startup_status()).value(),
              "{\n  \"schemaVersion\": 1,\n  \"appVersion\": \"1.1.145\",\n  \"phase\": \"notStarted\",\n"
              "  \"workerActive\": false,\n  \"profileReady\": false,\n  \"networkFinished\": false,\n"
              "  \"networkRequestsAllowed\": false,\n  \"canRetry\": false,\n  \"events\": [\n    {\n"
              "      \"stage\": \"network\",\n      \"code\": \"started\",\n      \"elapsedMs\": 12\n    }\n  ]\n}");
}

TEST(LocalStartupStatus, TheGatePassesOnlyWhenEverythingEndedWell) {
    testing::StartupReportMachine quiet_machine;
    // Once engaged, the gate is closed even before a first run has started, and the refusal
    // carries a fixed code.
    engage_local_startup_gate();
    EXPECT_EQ(check_local_startup_ready().error(), "local_startup_not_ready");
    // Starts a run and returns its number. The number ties a later "network phase ended" to this
    // run, so the end of an older one can be told apart.
    const auto run = reset_local_startup_status();
    EXPECT_EQ(snapshot_local_startup_status().phase, "preparing");
    EXPECT_TRUE(snapshot_local_startup_status().worker_active);

    // The network phase ends first: "recovering" until the coordinator publishes.
    EXPECT_TRUE(finish_startup_network_phase_of_run(run, true));
    EXPECT_FALSE(finish_startup_network_phase_of_run(run, false)) << "a second end of one run";
    // The network part succeeded, so requests are already allowed, yet the worker has not
    // published its result and the gate stays closed.
    auto status = snapshot_local_startup_status();
    EXPECT_EQ(status.phase, "recovering");
    EXPECT_TRUE(status.worker_active);
    EXPECT_TRUE(status.network_requests_allowed);
    EXPECT_EQ(check_local_startup_ready().error(), "local_startup_not_ready");

    // Published without the startup view acknowledged: limited, with Retry.
    publish_startup_worker_result(true);
    status = snapshot_local_startup_status();
    EXPECT_EQ(status.phase, "limited");
    EXPECT_FALSE(status.worker_active);
    EXPECT_TRUE(status.can_retry);
    EXPECT_FALSE(check_local_startup_ready());

    // A new run: an older run's late end changes nothing.
    const auto next = reset_local_startup_status();
    // Run numbers go up by one, which makes the number from the first run stale from here on.
    EXPECT_EQ(next, run + 1);
    EXPECT_FALSE(finish_startup_network_phase_of_run(run, true));
    EXPECT_FALSE(snapshot_local_startup_status().network_finished);
    // The one step the first run did not have: there the same network end and the same published
    // result gave only "limited".
    set_startup_profile_ready(true);
    // The form without a run number ends the run going on now.
    EXPECT_TRUE(finish_startup_network_phase(true));
    publish_startup_worker_result(true);
    status = snapshot_local_startup_status();
    EXPECT_EQ(status.phase, "ready");
    EXPECT_FALSE(status.can_retry);
    EXPECT_TRUE(check_local_startup_ready());
    // The events stay across runs and resets.
    record_startup_event("profile", "ready", std::chrono::nanoseconds(0));
    // A reset closes the gate again even though the run before it ended "ready"; the event
    // recorded above survives it.
    reset_local_startup_status();
    EXPECT_EQ(snapshot_local_startup_status().events.size(), 1u);
    EXPECT_FALSE(check_local_startup_ready());
}

TEST(LocalStartupStatus, RetriesAreTakenOnlyFromAnEndedRunAndCoalesce) {
    testing::StartupReportMachine quiet_machine;
    engage_local_startup_gate();
    const auto run = reset_local_startup_status();
    // No sender yet, and a run still going on: nothing changes.
    auto status = request_local_startup_retry();
    EXPECT_EQ(status.phase, "preparing");
    // Shared, so the test keeps an end of the channel and can see which messages the retry request
    // sent.
    auto channel = std::make_shared<StartupRetryChannel>();
    // The sender can be set once. The second channel is refused and the first stays in use, as the
    // message received from it further down shows.
    ASSERT_TRUE(set_local_startup_retry_sender(channel));
    EXPECT_FALSE(set_local_startup_retry_sender(std::make_shared<StartupRetryChannel>()));
    // With a sender in place, the run still going on is what holds this retry back.
    status = request_local_startup_retry();
    EXPECT_TRUE(status.worker_active);
    EXPECT_FALSE(status.can_retry);

    // A failed network phase followed by a published result ends the run as "limited", the state
    // from which a retry is taken.
    finish_startup_network_phase_of_run(run, false);
    publish_startup_worker_result(true);
    ASSERT_EQ(snapshot_local_startup_status().phase, "limited");
    // The returned status already says "preparing" although nobody has read the channel yet, so
    // the caller sees the retry taken at once.
    status = request_local_startup_retry();
    EXPECT_EQ(status.phase, "preparing");
    EXPECT_TRUE(status.worker_active);
    EXPECT_FALSE(status.can_retry);
    // The second request in quick succession changes nothing.
    EXPECT_EQ(request_local_startup_retry(), status);
    // One message reached the channel.
    EXPECT_TRUE(channel->receive());
    // The channel holds one pending message. It was emptied just above, so the first send fits and
    // the second is refused without waiting.
    EXPECT_TRUE(channel->try_send());
    EXPECT_FALSE(channel->try_send());
    // Closing does not drop what is pending: the first receive still takes the message, and the
    // next one returns false, the sign for a reader to stop.
    channel->close();
    EXPECT_TRUE(channel->receive()) << "a pending message is still taken";
    EXPECT_FALSE(channel->receive());
}

TEST(LocalStartupStatus, TheProfileNoticeAndTheStartupViewAcknowledgement) {
    testing::StartupReportMachine quiet_machine;
    // The notice has three outcomes: not set yet is an error with the pending code, a failed
    // notice is an error with its own code, and the default is a success without a folder.
    EXPECT_EQ(read_startup_gate_notice().error(), "cache_clear_startup_pending");
    set_startup_gate_notice(ProfileNoticeFailed{"cache_clear_startup_timeout"});
    EXPECT_EQ(read_startup_gate_notice().error(), "cache_clear_startup_timeout");
    set_startup_gate_notice(ProfileNoticeDefault{});
    EXPECT_EQ(read_startup_gate_notice().value(), std::nullopt);
    // A data directory notice hands its path and flag through unchanged.
    set_startup_gate_notice(ProfileNoticeDataDirectory{"/profiles/a", 3});
    auto folder = read_startup_gate_notice().value();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->path, platform::Path("/profiles/a"));
    EXPECT_EQ(folder->flag, 3);

    // Without a nonce stored nothing acknowledges.
    EXPECT_FALSE(acknowledge_startup_view("main", std::string("n-1")));
    // The nonce is compared exactly: a missing one, one with a trailing blank and one in another
    // letter case are all refused.
    set_startup_view_nonce(std::string("n-1"));
    EXPECT_FALSE(acknowledge_startup_view("main", std::nullopt));
    EXPECT_FALSE(acknowledge_startup_view("main", std::string("n-1 ")));
    EXPECT_FALSE(acknowledge_startup_view("main", std::string("N-1")));
    // The right nonce from another window label is refused too; the label has to match as well.
    EXPECT_FALSE(acknowledge_startup_view("document-viewer", std::string("n-1")));
    EXPECT_FALSE(startup_view_acknowledged());
    EXPECT_TRUE(acknowledge_startup_view("main", std::string("n-1")));
    EXPECT_TRUE(startup_view_acknowledged());
    // A later wrong nonce never lowers it.
    EXPECT_FALSE(acknowledge_startup_view("main", std::string("x")));
    EXPECT_TRUE(startup_view_acknowledged());
    // A new main window's nonce clears it, and the old nonce no longer counts.
    set_startup_view_nonce(std::string("n-2"));
    EXPECT_FALSE(startup_view_acknowledged());
    EXPECT_FALSE(acknowledge_startup_view("main", std::string("n-1")));
    EXPECT_TRUE(acknowledge_startup_view("main", std::string("n-2")));
    // Lowers the flag without a new nonce being set.
    clear_startup_view_acknowledged();
    EXPECT_FALSE(startup_view_acknowledged());
}

TEST(StartupReport, EventsFromManyThreadsLeaveTheLastSnapshotInFewerWrites) {
    testing::StartupReportMachine quiet_machine;
    auto& machine = quiet_machine.machine;
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    {
        // The threads are joined where this block closes, so the snapshot taken after it covers
        // all 8 * 25 = 200 events.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kEach; ++i) {
                    record_startup_event("thread_" + std::to_string(t), "event_" + std::to_string(i),
                                         std::chrono::milliseconds(i));
                }
            });
        }
    }
    const auto path = machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    const std::string expected = encode_local_startup_status(snapshot_local_startup_status()).value() + "\n";
    // The file is written apart from the recording calls, so the test polls for it. The count is
    // part of the condition because the file may match before the count has gone up. The deadline
    // only bounds a failing run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((read_startup_file(path) != expected || startup_report_writes() == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Repeated after the loop, so running into the deadline shows up as a failure with both texts.
    EXPECT_EQ(read_startup_file(path), expected);
    EXPECT_GE(startup_report_writes(), 1u);
    // Fewer than 200 writes means that at least one write covered several events.
    EXPECT_LT(startup_report_writes(), static_cast<std::uint64_t>(kThreads * kEach));
}

TEST(StartupReport, AReportPathTakenByAFolderIsSkippedAndRecordingGoesOn) {
    testing::StartupReportMachine quiet_machine;
    auto& machine = quiet_machine.machine;
    const auto path = machine.roaming_app_data() / "pyrrox-desktop" / "startup-report.json";
    // Creates the report's own path as a folder, not just its parents, so no file can be put
    // there.
    std::filesystem::create_directories(path);
    record_startup_event("network", "started", std::chrono::nanoseconds(0));
    record_startup_event("network", "ready", std::chrono::nanoseconds(0));
    // Recording does not depend on the file: both events are in memory while the report cannot be
    // written.
    EXPECT_EQ(snapshot_local_startup_status().events.size(), 2u);
    // Once the folder is gone the next wake-up writes the file: every round
    // before it was skipped, none replaced the folder.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Only finished writes are counted; skipped rounds leave the count at 0.
    EXPECT_EQ(startup_report_writes(), 0u);
    // Removes an empty folder only, so this step also relies on no round having left anything
    // inside it.
    std::filesystem::remove(path);
    // A new event is needed to wake the writer.
    record_startup_event("profile", "ready", std::chrono::nanoseconds(0));
    const std::string expected = encode_local_startup_status(snapshot_local_startup_status()).value() + "\n";
    const auto written_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((read_startup_file(path) != expected || startup_report_writes() == 0) &&
           std::chrono::steady_clock::now() < written_by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(read_startup_file(path), expected);
    EXPECT_EQ(startup_report_writes(), 1u);
}

TEST(StartupReport, ExportsGoToDownloadsElseDocumentsAndNeverReplaceAFile) {
    testing::StartupReportMachine quiet_machine;
    auto& machine = quiet_machine.machine;
    record_startup_event("network", "ready", std::chrono::milliseconds(3));
    // Two exports of the same status in a row must get different names, or the second would meet
    // the first one's file.
    const auto first = export_startup_report();
    const auto second = export_startup_report();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*first, *second);
    const auto downloads = platform::known_folder_path(platform::KnownFolder::Downloads).value();
    for (const auto& exported : {*first, *second}) {
        const platform::Path path(exported);
        EXPECT_EQ(path.parent_path(), downloads);
        const auto name = path.filename().string();
        EXPECT_TRUE(name.starts_with("pyrrox-startup-") && name.ends_with(".json")) << name;
        // 36 characters stand between the prefix and the extension: 20 fixed ones plus 36 make a
        // name of 56.
        EXPECT_EQ(name.size(), std::string("pyrrox-startup-.json").size() + 36);
        EXPECT_EQ(read_startup_file(path), encode_local_startup_status(snapshot_local_startup_status()).value());
    }

    const auto documents = platform::known_folder_path(platform::KnownFolder::Documents).value();
    // Fails for Downloads only and passes other folders on to the platform, so the export has to
    // try its second choice.
    KnownFolderResolver no_downloads = [&](platform::KnownFolder folder) -> Result<platform::Path> {
        if (folder == platform::KnownFolder::Downloads) return fail("no Downloads");
        return platform::known_folder_path(folder);
    };
    const auto fallback = export_startup_report(no_downloads);
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(platform::Path(*fallback).parent_path(), documents);

    // No folder at all has its own error code, distinct from a folder that was found but could not
    // take the file.
    KnownFolderResolver none = [](platform::KnownFolder) -> Result<platform::Path> { return fail("none"); };
    EXPECT_EQ(export_startup_report(none).error(), "startup_report_directory_unavailable");
    // A folder that cannot take the file.
    KnownFolderResolver missing = [&](platform::KnownFolder) -> Result<platform::Path> {
        return machine.root() / "no-such-folder";
    };
    EXPECT_EQ(export_startup_report(missing).error(), "startup_report_export_failed");
}

TEST(StartupReport, TheWaitWindowTextEndsEveryLineInCrLf) {
    testing::StartupReportMachine quiet_machine;
    const auto snapshot = snapshot_local_startup_status();
    // The message mixes both kinds of line end. The "\r\n" must not grow a second "\r", and the
    // bare "\n" must gain one.
    const auto text = startup_report_text("Pyrrox\r\nline two\nthree", snapshot);
    const auto report = encode_local_startup_status(snapshot).value();
    std::string expected_report;
    // The encoded report breaks its lines with a bare "\n", so putting "\r" before each one gives
    // the expected text.
    for (char c : report) {
        if (c == '\n') expected_report += '\r';
        expected_report += c;
    }
    EXPECT_EQ(text, "Pyrrox\r\nline two\r\nthree\r\n\r\n" + expected_report);
    EXPECT_EQ(text.find("\r\r"), std::string::npos);
}

TEST(StartupReport, TheLocalActionsWorkerTellsTheWaitWindowWhereTheExportWent) {
    testing::StartupReportMachine quiet_machine;
    StartupLocalActions actions;
    std::vector<std::string> texts;
    std::jthread worker([&] { run_startup_local_actions(actions, [&](std::string text) { texts.push_back(text); }); });
    // Sent and then closed: the worker still handles the pending request, and the close lets it
    // return, without which the join would wait forever.
    actions.send(StartupLocalActions::Request::export_report);
    actions.close();
    // The join has to come before texts is read, since the worker fills it without a lock.
    worker.join();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with(kExportSavedText)) << texts[0];
    // The path follows the fixed text directly, so cutting off that prefix leaves the exported
    // file's path.
    const platform::Path path(texts[0].substr(kExportSavedText.size()));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));

    // This queue is filled and closed beforehand, so the loop can run on the test's own thread and
    // still end.
    StartupLocalActions failing;
    texts.clear();
    failing.send(StartupLocalActions::Request::export_report);
    failing.close();
    run_startup_local_actions(
        failing, [&](std::string text) { texts.push_back(text); },
        [](platform::KnownFolder) -> Result<platform::Path> { return fail("none"); });
    // A failed export gives exactly one message too, a fixed text without a path.
    EXPECT_EQ(texts, std::vector<std::string>{std::string(kExportUnavailableText)});
}

}  // namespace
}  // namespace pyrrox::local_startup
