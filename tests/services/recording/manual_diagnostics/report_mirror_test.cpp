// The in-progress report files' mirror at the end of a session write: its
// schedule on a fake clock, its retry after a failure, and that a path read
// from a session copy never chooses where it writes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "services/recording/manual_diagnostics/event_recording.h"
#include "services/recording/manual_diagnostics/report_files.h"
#include "services/recording/manual_diagnostics/report_mirror.h"
#include "report_fixtures.h"
#include "support/fake_time.h"

namespace pyrrox::manual_diagnostics {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session_testing::event_at;
using session_testing::session_of;

// Binary mode keeps the line ends as written, which the exact comparison with the built log needs.
// A file that cannot be opened yields an empty string, so callers first make sure that it exists.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ReportMirror : session_testing::SessionStoreTest {
    testing::FakeTime time;
    // `folder` has to stay declared before the two paths built from it, since members are
    // initialised in the order of their declaration.
    fs::path folder = *platform::known_folder_path(platform::KnownFolder::Downloads) / "Pyrrox-Diagnostics";
    fs::path text_file = folder / "pyrrox-manual-diagnostics-r-1-in-progress.txt";
    fs::path log_file = folder / "pyrrox-manual-diagnostics-r-1-in-progress.jsonl";
    ManualDiagnosticSession session = session_of("r-1", "2025-03-04T05:06:07+00:00");

    ReportMirror() {
        store::install_report_details_normalizer(&session_testing::report_normalization);
        session.report_path = (folder / "pyrrox-manual-diagnostics-r-1-in-progress.txt").string();
    }

    // One session write with one more event; answers whether both files
    // were (re)written by it.
    bool write_mirrors(bool force = false) {
        // Deleting both files first means that a file found after the write was made by this write
        // and not left by an earlier one.
        fs::remove(text_file);
        fs::remove(log_file);
        // The current number of events serves as the fraction of a second (the first gets 08.0),
        // so each added event has its own time text.
        session.events.push_back(event_at("2025-03-04T05:06:08." + std::to_string(session.events.size()) + "+00:00"));
        EXPECT_TRUE(store::write_manual_diagnostic_session(session, force, time));
        // The two files are written together or not at all, which is why the answer can be read
        // from one of them.
        EXPECT_EQ(fs::exists(text_file), fs::exists(log_file));
        return fs::exists(text_file);
    }
};

TEST_F(ReportMirror, FirstWriteThenEveryFiveSecondsOrTwentyWritesOrForced) {
    EXPECT_TRUE(write_mirrors()) << "the first write of a process mirrors";
    EXPECT_EQ(read_text(log_file), build_manual_diagnostic_event_log(session, std::nullopt,
                                                                     &session_testing::report_normalization));
    EXPECT_NE(read_text(text_file).find("Status: in-progress\n"), std::string::npos);
    time.advance(1s);
    EXPECT_FALSE(write_mirrors()) << "1 s later";
    // 1 s and 4 s make exactly 5 s since the first mirror: the limit itself is already due.
    time.advance(4s);
    EXPECT_TRUE(write_mirrors()) << "5 s after the mirror";
    // The clock stands still from here on, so the count alone decides: writes 1 to 19 are not due
    // and the 20th is.
    for (int i = 1; i < 20; ++i) EXPECT_FALSE(write_mirrors()) << "write " << i;
    EXPECT_TRUE(write_mirrors()) << "the 20th write after the mirror";
    EXPECT_TRUE(write_mirrors(true)) << "forced";
    // A forced mirror starts the schedule again, so the write right after it is not due.
    EXPECT_FALSE(write_mirrors());
}

// 25 writes pass the limit of 20, and numbers 0, 5, 10, 15 and 20 are forced as well; still
// neither file appears, and not even the folder is created.
TEST_F(ReportMirror, NoReportPathNoFiles) {
    session.report_path.reset();
    for (int i = 0; i < 25; ++i) EXPECT_FALSE(write_mirrors(i % 5 == 0));
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ReportMirror, AFailedMirrorIsRetriedAtTheNextWrite) {
    // A file where the report folder must be: the folder cannot be created.
    fs::create_directories(folder.parent_path());
    { std::ofstream blocker(folder); }
    EXPECT_FALSE(fs::is_directory(folder));
    session.events.push_back(event_at("2025-03-04T05:06:08+00:00"));
    // The session write itself must succeed although its mirror fails.
    EXPECT_TRUE(store::write_manual_diagnostic_session(session, false, time));
    fs::remove(folder);
    // The clock has not moved and this is only the second write, so neither the 5 s nor the 20
    // writes make it due. A failed mirror must therefore not be noted as done.
    EXPECT_TRUE(write_mirrors()) << "no mirror completed yet: the next write is due";
}

TEST_F(ReportMirror, APlantedCopyNeverChoosesWhereTheMirrorWrites) {
    // Another account plants the common copy: a later start, and a report
    // path outside the report folder.
    const fs::path outside = machine.root() / "outside" / "planted.txt";
    // Its start at 09:00 is later than the 05:06:07 of the other copy, so this session is the one
    // taken up, as the files named after its id show below.
    auto planted = session_of("planted-1", "2025-03-04T09:00:00+00:00");
    planted.report_path = outside.string();
    planted.events.push_back(event_at("2025-03-04T09:00:01+00:00"));
    session_testing::plant(session_testing::common_copy(), session_file_text(planted));
    session_testing::plant(session_testing::roaming_copy(), session_file_text(session));
    // Marks a recording as running, so that the event below is recorded into the session found on
    // disk.
    store::process_session_state().active.store(true);

    store::record_manual_diagnostic_event("probe.event", "after the plant", json::Value::object(), time, time);
    EXPECT_FALSE(fs::exists(outside));
    // The parent folder is checked too, since creating it would already mean that the path from
    // the copy had been used.
    EXPECT_FALSE(fs::exists(outside.parent_path()));
    // The report id from the copy enters the file name, but the folder is the resolved report
    // folder.
    EXPECT_TRUE(fs::exists(folder / "pyrrox-manual-diagnostics-planted-1-in-progress.txt"));
    EXPECT_TRUE(fs::exists(folder / "pyrrox-manual-diagnostics-planted-1-in-progress.jsonl"));
}

TEST_F(ReportMirror, SecretsReachNeitherInProgressFile) {
    session.events.push_back(session_testing::secret_event("2025-03-04T05:06:09+00:00"));
    // The true answer matters for the loop below: searching a missing file would give an empty
    // text, in which no secret could be found.
    EXPECT_TRUE(write_mirrors(true));
    for (const auto& file : {text_file, log_file}) {
        const std::string text = read_text(file);
        for (const std::string& secret : session_testing::secret_texts()) {
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file;
        }
    }
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
