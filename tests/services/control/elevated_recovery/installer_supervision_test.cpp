// Installer maintenance's supervision with a real installer stand-in and the
// injected clock: the report file and what each check, phase and write leave in it.
#include "services/control/elevated_recovery/installer_supervision.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/process_entry.h"
#include "foundation/app_paths.h"
#include "platform/process.h"
#include "platform/process_calls.h"
#include "platform/sim/faults.h"
#include "services/state/startup_recovery/process_identity.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"
#include "vocabulary/uuid.h"

namespace pyrrox::elevated_recovery {
namespace {

using namespace std::chrono_literals;
namespace winproc = platform::winproc;
using Phase = InstallerMaintenancePhase;

// Fixture whose installer is a running process the test can stop, so losing it is a real process
// exit, while time moves when a test advances time_. Tests call begin() for a supervision that
// must start, or pass start() to begin_installer_maintenance themselves when the beginning is
// expected to fail.
class InstallerSupervision : public ::testing::Test {
protected:
    // Members are initialised in declaration order, not in the order written here: dir_ has to
    // stay declared above installer_, whose executable path lies inside it.
    InstallerSupervision() : installer_(dir_.path() / "installer.exe") {
        auto folder = app_paths::data_folder(app_paths::Root::Local, "maintenance");
        if (!folder) throw std::runtime_error(folder.error());
        folder_ = *folder;
    }

    // What the maintenance run hands over once its installer is proven.
    InstallerMaintenanceStart start() {
        // Reads the installer's handle, pid and creation time from the live process, so it has to
        // run before a test stops installer_.
        InstallerMaintenanceStart start;
        // Elapsed times and the deadline count from this instant; whatever a test advanced before
        // calling start() is not part of the run.
        start.started = time_.steady_now();
        // The synchronize right is what lets the supervision wait on this handle to learn whether
        // the installer has ended; the query right covers identity.
        auto handle = winproc::open_process(winproc::kSynchronize | winproc::kProcessQueryLimitedInformation, false,
                                            installer_.pid());
        if (!handle) throw std::runtime_error(handle.error());
        start.installer = *handle;
        start.installer_pid = installer_.pid();
        start.installer_creation_time = installer_.creation_time();
        auto own = startup_recovery::query_process_identity(platform::current_process_id());
        if (!own) throw std::runtime_error(own.error());
        start.own_creation_time = own->creation_time;
        start.maintenance_directory = folder_;
        auto directory = platform::create_and_open_folder(folder_);
        if (!directory) throw std::runtime_error(directory.error());
        // The opened folder is a local that ends with this function, so the start is given a
        // duplicate handle of its own that outlives it.
        auto handle_of_folder = platform::duplicate_file(directory->handle());
        if (!handle_of_folder) throw std::runtime_error(handle_of_folder.error());
        start.directory_handle = std::move(handle_of_folder).value();
        return start;
    }

    // Each call makes a fresh start, so two calls give two independent runs over the same
    // installer and folder. Errors are thrown because the ASSERT macros cannot be used in a
    // function that returns a value.
    std::unique_ptr<InstallerMaintenanceSupervision> begin() {
        auto supervision = begin_installer_maintenance(start(), time_);
        if (!supervision) throw std::runtime_error(supervision.error());
        return std::move(supervision).value();
    }

    // Parses what is on disk, not the state in memory. The two differ after a failed write and
    // where the text was redacted, and the tests rely on seeing that difference.
    static nlohmann::json report(const InstallerMaintenanceSupervision& supervision) {
        auto text = platform::read_file(supervision.report_path());
        if (!text) throw std::runtime_error(text.error());
        return nlohmann::json::parse(*text);
    }

    // Lists every entry of the folder, whatever its name, so an empty result also proves that no
    // temporary file of the writer was left behind.
    std::vector<std::string> report_files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Makes the next count matching calls fail. A key ties the fault to one object, such as the
    // report's path; tests that fault the beginning pass none, because the report's random name is
    // not known yet.
    static void add_fault(const std::string& call, std::optional<std::string> key, std::uint64_t count) {
        platform::sim::FaultSpec spec;
        spec.call = call;
        spec.status = 5;
        spec.key = std::move(key);
        spec.next(count);
        auto added = platform::sim::add_fault(spec);
        if (!added) throw std::runtime_error(added.error());
    }

    testing::TempMachine machine_;
    testing::TempDir dir_;
    testing::FakeTime time_;
    testing::RunningCopy installer_;
    platform::Path folder_;
};

TEST_F(InstallerSupervision, FirstReport) {
    time_.advance(1500ms);  // the run's own start, not the clock's, counts
    auto supervision = begin();
    const std::string name = supervision->report_path().filename().string();
    // The name is 19 characters of prefix, 36 of UUID text and 5 of suffix, 60 in all; the substr
    // below depends on that prefix length.
    ASSERT_EQ(name.size(), std::string("installer-recovery-.json").size() + 36) << name;
    const std::string id = name.substr(19, 36);
    EXPECT_TRUE(name.starts_with("installer-recovery-") && name.ends_with(".json")) << name;
    auto parsed = uuid::parse_uuid(id);
    ASSERT_TRUE(parsed) << id;
    // Parsing and printing again must give the same text, so the name holds the canonical spelling
    // and not merely something the parser accepts.
    EXPECT_EQ(uuid::to_canonical_text(*parsed), id);
    // In the 8-4-4-4-12 grouping, index 14 is the first digit of the third group (8 + 1 + 4 + 1),
    // which holds the UUID version; 4 means a random one.
    EXPECT_EQ(id[14], '4');

    auto own = startup_recovery::query_process_identity(platform::current_process_id());
    ASSERT_TRUE(own);
    // Keys in byte order, two spaces per level, one line feed. Every text
    // passes the secret redaction, which takes a UUID group wherever it
    // stands: the run id stays in the file's name.
    const std::string expected = "{\n"
                                 "  \"budgetMs\": 150000,\n"
                                 "  \"checkpoints\": [\n"
                                 "    {\n"
                                 "      \"elapsedMs\": 0,\n"
                                 "      \"phase\": \"started\"\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"childCreationTime\": \"" + std::to_string(own->creation_time) + "\",\n"
                                 "  \"details\": null,\n"
                                 "  \"elapsedMs\": 0,\n"
                                 "  \"errorCode\": null,\n"
                                 "  \"id\": \"[REDACTED-UUID]\",\n"
                                 "  \"parentCreationTime\": \"" + std::to_string(installer_.creation_time()) + "\",\n"
                                 "  \"parentLost\": false,\n"
                                 "  \"parentPid\": " + std::to_string(installer_.pid()) + ",\n"
                                 "  \"phase\": \"started\",\n"
                                 "  \"schemaVersion\": 1,\n"
                                 "  \"startedAt\": \"2025-03-04T05:06:08.500+00:00\",\n"
                                 "  \"status\": \"running\",\n"
                                 "  \"timedOut\": false\n"
                                 "}\n";
    // Compared as raw text, so key order, indentation and the final line feed count too. Both
    // creation times are quoted while parentPid is a bare number, and startedAt includes the 1500
    // ms advanced above although elapsedMs is 0.
    auto text = platform::read_file(supervision->report_path());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, expected);
    auto locked = lock_installer_maintenance_report(*supervision);
    ASSERT_TRUE(locked);
    // Redaction touches the written text and not the state: in memory the id is still the one in
    // the file's name.
    EXPECT_EQ((*locked)->report.id, id);
    EXPECT_EQ(supervision->deadline() - supervision->started(), 150s);
}

TEST_F(InstallerSupervision, InstallerGoneAbortsForGood) {
    auto supervision = begin();
    ASSERT_TRUE(check_installer_maintenance_supervision(*supervision));
    time_.advance(2s);
    installer_.stop();

    // The second round shows that the verdict stays the same when the check is repeated after the
    // abort has been recorded.
    for (int round = 0; round < 2; ++round) {
        auto checked = check_installer_maintenance_supervision(*supervision);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), "installer_maintenance_parent_lost");
        EXPECT_EQ(app::installer_maintenance_exit_code(checked.failure()), 43);
    }
    // Entering a phase runs the supervision check first, so the refusal carries the check's code
    // and the report's phase is left alone.
    auto entered = enter_installer_maintenance_phase(*supervision, Phase::RuntimeShutdown);
    EXPECT_EQ(entered.error(), "installer_maintenance_parent_lost");
    auto shown = report(*supervision);
    EXPECT_EQ(shown["status"], "aborted");
    EXPECT_EQ(shown["parentLost"], true);
    EXPECT_EQ(shown["timedOut"], false);
    EXPECT_EQ(shown["errorCode"], "installer_maintenance_parent_lost");
    // The 2 s advanced before the installer was stopped; the clock has not moved since.
    EXPECT_EQ(shown["elapsedMs"], 2000);
    EXPECT_EQ(shown["phase"], "started");  // no phase was entered
}

TEST_F(InstallerSupervision, BudgetSpentAtOneHundredFiftySeconds) {
    auto supervision = begin();
    // At 149,999 ms the budget still holds and a phase can be entered. One millisecond later, at
    // exactly 150,000 ms, the check fails, so the deadline itself already counts as spent.
    time_.advance(150s - 1ms);
    ASSERT_TRUE(enter_installer_maintenance_phase(*supervision, Phase::RuntimeShutdown));
    time_.advance(1ms);
    auto checked = check_installer_maintenance_supervision(*supervision);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "installer_maintenance_timed_out");
    EXPECT_EQ(app::installer_maintenance_exit_code(checked.failure()), 44);
    // The installer going now does not take the budget's verdict back, but
    // the lost installer comes first from then on.
    installer_.stop();
    EXPECT_EQ(check_installer_maintenance_supervision(*supervision).error(), "installer_maintenance_parent_lost");
    auto shown = report(*supervision);
    // Both flags remain set side by side, while errorCode holds a single value and now names the
    // lost installer instead of the time-out.
    EXPECT_EQ(shown["timedOut"], true);
    EXPECT_EQ(shown["parentLost"], true);
    EXPECT_EQ(shown["status"], "aborted");
    EXPECT_EQ(shown["errorCode"], "installer_maintenance_parent_lost");
    EXPECT_EQ(shown["elapsedMs"], 150000);
}

TEST_F(InstallerSupervision, UnobservableInstallerAborts) {
    auto supervision = begin();
    // Added after begin(), because beginning makes a check of its own that would otherwise use up
    // this one-time fault.
    platform::sim::FaultSpec spec;
    spec.call = "WaitForSingleObject";
    spec.status = 6;
    spec.key = std::to_string(installer_.pid());
    // Just the first wait on this installer's pid fails; the wait of the second check below works
    // again.
    spec.nth(1);
    ASSERT_TRUE(platform::sim::add_fault(spec));
    auto checked = check_installer_maintenance_supervision(*supervision);
    // A wait that fails is not taken as proof that the installer ended: it has a code of its own,
    // though the exit code is the same 43 as for a lost installer.
    EXPECT_EQ(checked.error(), "installer_maintenance_parent_observation_failed");
    EXPECT_EQ(app::installer_maintenance_exit_code(checked.failure()), 43);
    // The installer reads as running again; the recorded code still aborts.
    EXPECT_EQ(check_installer_maintenance_supervision(*supervision).error(),
              "installer_maintenance_parent_observation_failed");
    EXPECT_EQ(report(*supervision)["status"], "aborted");
}

TEST_F(InstallerSupervision, EachPhaseCheckpointedOnce) {
    auto supervision = begin();
    // The times are gaps between steps, so the entries fall at 1000, 3500, 3600, 4000 and 4007 ms.
    // NetworkRecovery comes twice, the second time at 4000 ms.
    const std::pair<Phase, std::chrono::milliseconds> steps[] = {
        {Phase::RuntimeShutdown, 1000ms}, {Phase::NetworkRecovery, 2500ms}, {Phase::ResourceAcquisition, 100ms},
        {Phase::NetworkRecovery, 400ms},  {Phase::FinalValidation, 7ms}};
    for (const auto& [phase, after] : steps) {
        time_.advance(after);
        ASSERT_TRUE(enter_installer_maintenance_phase(*supervision, phase));
        // Holds for the repeated NetworkRecovery as well: the current phase goes back to it even
        // though no second checkpoint is added.
        EXPECT_EQ(report(*supervision)["phase"], installer_maintenance_phase_name(phase));
    }
    // Five entries plus the start leave five checkpoints, since the return to network_recovery at
    // 4000 ms is missing. Its checkpoint keeps the time of the first entry, 3500 ms.
    auto shown = report(*supervision);
    EXPECT_EQ(shown["checkpoints"], (nlohmann::json{{{"elapsedMs", 0}, {"phase", "started"}},
                                                    {{"elapsedMs", 1000}, {"phase", "runtime_shutdown"}},
                                                    {{"elapsedMs", 3500}, {"phase", "network_recovery"}},
                                                    {{"elapsedMs", 3600}, {"phase", "resource_acquisition"}},
                                                    {{"elapsedMs", 4007}, {"phase", "final_validation"}}}));
    EXPECT_EQ(shown["elapsedMs"], 4007);
    EXPECT_EQ(shown["status"], "running");

    // Once the run has finished, no phase is entered any more.
    {
        // The braces release the report before the next call, which needs it too. The phase is
        // changed in memory without a write, so the refusal below comes from the state and not
        // from the file.
        auto locked = lock_installer_maintenance_report(*supervision);
        ASSERT_TRUE(locked);
        (*locked)->report.phase = Phase::Finished;
    }
    auto entered = enter_installer_maintenance_phase(*supervision, Phase::FinalValidation);
    EXPECT_EQ(entered.error(), "installer_maintenance_already_finished");
    EXPECT_EQ(app::installer_maintenance_exit_code(entered.failure()), 1);
}

TEST_F(InstallerSupervision, FailedWriteIsSticky) {
    auto supervision = begin();
    const std::string path = supervision->report_path().string();
    // The writer fills a temporary file and moves it over the report. Failing the move therefore
    // loses the new text but cannot damage the old report.
    add_fault("MoveFileExW", path, 1);

    auto entered = enter_installer_maintenance_phase(*supervision, Phase::RuntimeShutdown);
    EXPECT_EQ(entered.error(), "installer_maintenance_report_write_failed");
    EXPECT_EQ(app::installer_maintenance_exit_code(entered.failure()), 42);
    EXPECT_EQ(report(*supervision)["phase"], "started");  // the old report, whole

    // The file takes writes again, but the run has lost one for good: every
    // check fails before a phase is entered, and only the finish's own write
    // reaches the file, the flag still set.
    EXPECT_EQ(check_installer_maintenance_supervision(*supervision).error(), "installer_maintenance_report_write_failed");
    entered = enter_installer_maintenance_phase(*supervision, Phase::NetworkRecovery);
    EXPECT_EQ(entered.error(), "installer_maintenance_report_write_failed");
    EXPECT_EQ(report(*supervision)["phase"], "started");
    auto locked = lock_installer_maintenance_report(*supervision);
    ASSERT_TRUE(locked);
    EXPECT_TRUE((*locked)->report_write_failed);
    // A write that succeeds does not clear report_write_failed; the flag records that an update
    // was lost at some point in the run.
    ASSERT_TRUE(write_installer_maintenance_report(supervision->report_path(), **locked));
    EXPECT_TRUE((*locked)->report_write_failed);
    // The phase had changed in memory before its write failed, so this write brings out
    // runtime_shutdown. The later network_recovery was refused by the check and never reached the
    // state.
    EXPECT_EQ(report(*supervision)["phase"], "runtime_shutdown");
}

TEST_F(InstallerSupervision, ReportOfEightMebibytesIsRefusedWhole) {
    auto supervision = begin();
    auto locked = lock_installer_maintenance_report(*supervision);
    ASSERT_TRUE(locked);
    InstallerMaintenanceReportState& state = **locked;
    // An empty note measures everything around it. The test does not advance the clock between the
    // writes, so the other fields keep their width and the note's length alone changes the size.
    state.report.details = nlohmann::json{{"note", ""}};
    ASSERT_TRUE(write_installer_maintenance_report(supervision->report_path(), state));
    auto base = platform::file_metadata(supervision->report_path());
    ASSERT_TRUE(base);
    // The file is the printed text plus one line feed. With a base file of 600 bytes and a limit
    // L, room is L - 1 - 599 = L - 600, so the filled file has exactly L bytes. The letter a needs
    // no escaping and takes one byte.
    const std::size_t room = kInstallerReportSizeLimit - 1 - (base->size - 1);  // the largest printed text passes

    state.report.details = nlohmann::json{{"note", std::string(room, 'a')}};
    ASSERT_TRUE(write_installer_maintenance_report(supervision->report_path(), state));
    EXPECT_EQ(platform::file_metadata(supervision->report_path())->size, kInstallerReportSizeLimit);
    EXPECT_FALSE(state.report_write_failed);

    state.report.details = nlohmann::json{{"note", std::string(room + 1, 'a')}};
    auto refused = write_installer_maintenance_report(supervision->report_path(), state);
    EXPECT_EQ(refused.error(), "installer_maintenance_report_write_failed");
    // Refusing an oversized text sets the same lasting flag as a failed move, so later checks of
    // this run would fail as well.
    EXPECT_TRUE(state.report_write_failed);
    EXPECT_EQ(platform::file_metadata(supervision->report_path())->size, kInstallerReportSizeLimit);  // left as it was
}

TEST_F(InstallerSupervision, DetailsAreRedacted) {
    auto supervision = begin();
    {
        auto locked = lock_installer_maintenance_report(*supervision);
        ASSERT_TRUE(locked);
        (*locked)->report.details =
            nlohmann::json{{"recovery", {{"Err", "dial vless://secret@h:1 failed"}}}, {"authToken", "t"}};
    }
    // Changing the details wrote nothing; entering a phase is what prints the report and redacts
    // it on the way.
    ASSERT_TRUE(enter_installer_maintenance_phase(*supervision, Phase::RuntimeShutdown));
    // Two rules show here: a proxy URL is replaced inside its sentence with the words around it
    // kept, and the value under authToken is replaced whole because of its key, however harmless
    // the value looks.
    EXPECT_EQ(report(*supervision)["details"],
              (nlohmann::json{{"recovery", {{"Err", "dial [REDACTED-PROXY-URL] failed"}}}, {"authToken", "[REDACTED]"}}));
}

TEST_F(InstallerSupervision, TwoRunsTwoFiles) {
    auto first = begin();
    auto second = begin();
    // Both runs share the installer, the folder and the start time, so it is the random id that
    // keeps their files apart.
    EXPECT_NE(first->report_path(), second->report_path());
    EXPECT_EQ(report_files().size(), 2u);
}

TEST_F(InstallerSupervision, FailedBeginLeavesNoReport) {
    // The first write fails: the file goes again.
    add_fault("MoveFileExW", std::nullopt, 1);
    auto begun = begin_installer_maintenance(start(), time_);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "installer_maintenance_report_write_failed");
    EXPECT_EQ(app::installer_maintenance_exit_code(begun.failure()), 42);
    EXPECT_TRUE(report_files().empty());

    // An installer already gone: the first check aborts, and the file goes.
    auto handed_over = start();
    // Stopped after start() has opened the process, so the beginning receives a valid handle to an
    // installer that has ended. The fault above is used up, which leaves the check as the reason
    // for failing.
    installer_.stop();
    begun = begin_installer_maintenance(std::move(handed_over), time_);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "installer_maintenance_parent_lost");
    EXPECT_TRUE(report_files().empty());
}

TEST_F(InstallerSupervision, ReportThatCannotBeRemovedIsItsOwnFailure) {
    add_fault("MoveFileExW", std::nullopt, 1);
    add_fault("DeleteFileW", std::nullopt, 2);  // the writer's temporary file, then the report
    auto begun = begin_installer_maintenance(start(), time_);
    ASSERT_FALSE(begun);
    // The failed removal replaces the write error that led to it, telling the caller that a report
    // was left behind.
    EXPECT_EQ(begun.error(), "installer_maintenance_initial_report_cleanup_failed");
    EXPECT_EQ(app::installer_maintenance_exit_code(begun.failure()), 42);
    auto files = report_files();
    // Counts by prefix and not by folder size, because the writer's temporary file could not be
    // deleted either and may still be there.
    EXPECT_EQ(std::count_if(files.begin(), files.end(), [](const std::string& f) { return f.starts_with("installer-recovery-"); }),
              1);
}

TEST_F(InstallerSupervision, ReportIsCreatedExclusively) {
    // The report is created as a new file, never opened through an existing
    // file or link; a creation that fails (as it does on a taken name) leaves
    // the run without a report.
    auto handed_over = start();
    // Added after start(), so that nothing start() opens can use up the fault and it meets the
    // creation of the report.
    add_fault("CreateFileW", std::nullopt, 1);
    auto begun = begin_installer_maintenance(std::move(handed_over), time_);
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), "installer_maintenance_report_create_failed");
    EXPECT_EQ(app::installer_maintenance_exit_code(begun.failure()), 42);
    EXPECT_TRUE(report_files().empty());
}

TEST_F(InstallerSupervision, BrokenReportLockIsUnavailable) {
    auto supervision = begin();
    // The exception unwinds through the held lock. Letting go of it that way marks the state as
    // broken for good, because the holder may have left a change half made.
    try {
        auto locked = lock_installer_maintenance_report(*supervision);
        ASSERT_TRUE(locked);
        throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
    auto locked = lock_installer_maintenance_report(*supervision);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "installer_maintenance_state_unavailable");
    // The installer still runs and the budget is unspent, but a check needs the report state, so
    // it passes on the lock's failure instead of a verdict.
    EXPECT_EQ(check_installer_maintenance_supervision(*supervision).error(), "installer_maintenance_state_unavailable");
    EXPECT_EQ(app::installer_maintenance_exit_code(locked.failure()), 1);
}

}  // namespace
}  // namespace pyrrox::elevated_recovery
