// The process inventory: the path form, the bounded walk of the process table
// (over a scripted snapshot for its limits, the machine's own for its faults)
// and the processes of an executable among real running copies.
#include "services/cache_clear/worker/process_inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_security.h"
#include "platform/process.h"
#include "platform/sim/faults.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace winproc = platform::winproc;
using std::chrono::seconds;

// Covers three layers of finding processes: bringing a path to one form, walking the process table
// under a row cap and a deadline, and matching running processes to an executable's path. The walk
// takes its snapshot as a parameter, so a scripted one can reach limits that a real table would
// not. The later tests use the simulated machine with injected faults and real running copies. A
// failed or cut-off walk gives an error and no partial list.
TEST(NormalizeProcessPath, OneFormForEveryWayOfWritingAPath) {
    struct Case {
        const char* path;
        const char* normal;
    };
    const Case cases[] = {
        {R"(C:\Program Files\Pyrrox\pyrrox.exe)", R"(C:\Program Files\Pyrrox\pyrrox.exe)"},
        {R"(\\?\\\?\C:\a\b)", R"(C:\a\b)"},
        {"C:/a/b//", R"(C:\a\b)"},
        {R"(C:\a\\\)", R"(C:\a)"},
        {R"(c:\A\b)", R"(c:\A\b)"},
        {"C:\\a\xff", "C:\\a\xEF\xBF\xBD"},
        {"\\", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_process_path(c.path), c.normal) << c.path;
    }
}

// A snapshot of as many rows as asked, each named "p<i>.exe".
struct ScriptedSnapshot {
    std::size_t rows = 0;
    // The code left behind when the rows run out. The default is the normal end of a walk; another
    // value turns the same stop into a failure.
    std::uint32_t end_error = winproc::kErrorNoMoreFiles;
    std::size_t at = 0;
    std::uint32_t error = 0;

    // Rewinds and shares next(), so with no rows the very first call already fails with end_error.
    bool first(winproc::ProcessEntry32W* entry) {
        at = 0;
        return next(entry);
    }
    bool next(winproc::ProcessEntry32W* entry) {
        if (at >= rows) {
            error = end_error;
            return false;
        }
        *entry = {};
        // Process ids start at 100 and are unique, while the digit in the name repeats every ten
        // rows: row 12 is "p2.exe" with id 112.
        entry->th32_process_id = static_cast<std::uint32_t>(at + 100);
        entry->th32_parent_process_id = 1;
        const std::u16string name = u"p" + std::u16string(1, static_cast<char16_t>(u'0' + at % 10)) + u".exe";
        std::copy(name.begin(), name.end(), entry->sz_exe_file.begin());
        ++at;
        return true;
    }
    // Meaningful only after a step has returned false, since a successful step does not reset it.
    std::uint32_t last_error() const { return error; }
};

TEST(ProcessTable, TheWalkStopsAtItsCapItsDeadlineAndAFailedStep) {
    testing::FakeTime time;
    const auto later = time.steady_now() + seconds(5);

    // Exactly the cap is still accepted; the cap is the largest good count, not the first bad one.
    ScriptedSnapshot full{kProcessTableLimit};
    auto walked = walk_process_snapshot(full, later, time);
    ASSERT_TRUE(walked) << walked.error();
    ASSERT_EQ(walked->size(), kProcessTableLimit);
    EXPECT_EQ(walked->front(), (ProcessTableEntry{"p0.exe", 100, 1}));

    // One row too many refuses the whole table. A shortened list could hide a running process from
    // the caller.
    ScriptedSnapshot one_more{kProcessTableLimit + 1};
    EXPECT_EQ(walk_process_snapshot(one_more, later, time).error(), "cache_clear_process_table_too_large");

    // A deadline equal to the present moment already counts as passed.
    ScriptedSnapshot on_time{3};
    EXPECT_EQ(walk_process_snapshot(on_time, time.steady_now(), time).error(), "cache_clear_deadline_exceeded");

    // The three rows read fine, but the walk then ends with a code other than "no more files", so
    // they are not returned as if they were the full table.
    ScriptedSnapshot broken{3, 31};
    EXPECT_EQ(walk_process_snapshot(broken, later, time).error(), "cache_clear_process_table_unknown");

    // No rows and a normal end make an empty table, not an error.
    ScriptedSnapshot empty{0};
    auto none = walk_process_snapshot(empty, later, time);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ProcessTable, TheMachineTableHoldsThisProcessAndItsFaultsAreUnknown) {
    testing::TempMachine machine;
    testing::FakeTime time;
    const auto later = time.steady_now() + seconds(5);
    auto table = snapshot_process_table(later, time);
    ASSERT_TRUE(table) << table.error();
    const std::uint32_t own = platform::current_process_id();
    EXPECT_TRUE(std::any_of(table->begin(), table->end(), [&](const ProcessTableEntry& e) { return e.pid == own; }));

    // One fault hits the taking of the snapshot and the other a step within it; both must give the
    // same code.
    for (const char* call : {"CreateToolhelp32Snapshot", "Process32NextW"}) {
        SCOPED_TRACE(call);
        platform::sim::FaultSpec fault;
        fault.call = call;
        fault.status = 31;
        ASSERT_TRUE(platform::sim::add_fault(fault));
        EXPECT_EQ(snapshot_process_table(later, time).error(), "cache_clear_process_table_unknown");
        ASSERT_TRUE(platform::sim::clear_faults());
    }
}

TEST(FindProcessesByImage, OnlyProcessesOfThatVeryFile) {
    testing::TempMachine machine;
    testing::TempDir dir;
    testing::RunningCopy first(dir.path() / "bin" / "sing-box.exe");
    // A second process of the same file.
    testing::RunningCopy second(dir.path() / "bin" / "sing-box.exe", dir.path() / "bin" / "sing-box.exe");
    // The same file name in another folder, so matching by name alone would find three processes
    // where two are expected.
    testing::RunningCopy elsewhere(dir.path() / "other" / "sing-box.exe");
    testing::FakeTime time;
    const auto later = time.steady_now() + seconds(5);
    const std::string image = platform::windows_path_text(dir.path() / "bin" / "sing-box.exe");

    auto found = find_processes_by_image(image, later, time);
    ASSERT_TRUE(found) << found.error();
    // Sorted on both sides, because the test does not rely on the order of the table or of the
    // process ids.
    std::vector<std::uint32_t> sorted = *found;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::uint32_t> expected{first.pid(), second.pid()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);

    // The path is compared after normalising, but letter case counts.
    auto verbatim = find_processes_by_image("\\\\?\\" + image, later, time);
    ASSERT_TRUE(verbatim);
    EXPECT_EQ(verbatim->size(), 2u);
    std::string other_case = image;
    // Changes only the first letter of the file name: the replaced position is the text's length
    // less the 12 characters of "sing-box.exe".
    other_case.replace(other_case.size() - std::string("sing-box.exe").size(), 1, "S");
    auto shouted = find_processes_by_image(other_case, later, time);
    // No match is a success with an empty list, which a caller can tell apart from a failed
    // search.
    ASSERT_TRUE(shouted);
    EXPECT_TRUE(shouted->empty());

    first.stop();
    auto after = find_processes_by_image(image, later, time);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, std::vector<std::uint32_t>{second.pid()});

    // Normalising would drop the trailing separator, yet a path written this way names a folder
    // and is refused as an image.
    EXPECT_EQ(find_processes_by_image(platform::windows_path_text(dir.path()) + "\\", later, time).error(),
              "cache_clear_process_image_invalid");
    EXPECT_EQ(find_processes_by_image(image, time.steady_now(), time).error(), "cache_clear_deadline_exceeded");
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
