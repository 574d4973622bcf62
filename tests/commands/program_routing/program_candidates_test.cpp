// The candidate lists over scripted process tables (thousands of processes,
// clocks that run out, chains of parents), and the JSON of a list.
#include "commands/program_routing/program_candidates.h"

#include <gtest/gtest.h>

#include <map>

#include "foundation/sha256.h"
#include "support/fake_time.h"

namespace pyrrox::commands::program_routing {
namespace {

// Runs the program-candidate functions over process tables held in memory, so that limits and
// clock readings are exact. A test fills a ScriptedMachine and passes its ops() to
// collect_running_programs or collect_related_programs, which take snapshots and identity reads
// through it. Each identity read moves the fake clock that the same ops hand out, so time passes
// only by reading. The machine's counters for snapshots and reads decide when the altered second
// answers appear, and they carry over between calls on one machine. Grouping is tested directly on
// plain records.
struct ScriptedProcess {
    std::uint32_t parent = 0;
    std::string path;  // empty: unreadable
    std::uint64_t created = 0;
};

// A machine of scripted processes; reads may be made to advance the clock,
// and the second read of a process may differ from the first.
class ScriptedMachine {
public:
    // Ordered by pid, so a snapshot lists processes in ascending pid order; the tests rely on this
    // to know which process a limit cuts off.
    std::map<std::uint32_t, ScriptedProcess> processes;
    std::map<std::uint32_t, std::uint32_t> second_parents;  // pid -> parent in the second snapshot
    std::map<std::uint32_t, std::uint64_t> second_created;  // pid -> creation time on a later read
    std::chrono::milliseconds per_read{0};         // each first read of a process
    std::chrono::milliseconds per_second_read{0};  // each later read
    testing::FakeTime time;
    // Counts over the machine's whole life. Every snapshot after the first uses second_parents, so
    // a second collect call on the same machine sees the altered parents from its start.
    int snapshots = 0;
    std::map<std::uint32_t, int> reads;

    // The lambdas hold a pointer to this machine, which must outlive the returned ops. They look
    // the tables up when called, so processes added later are still seen.
    ProcessListingOps ops() {
        ProcessListingOps ops;
        ops.snapshot = [this]() -> Result<std::vector<SnapshotProcessEntry>> {
            ++snapshots;
            std::vector<SnapshotProcessEntry> entries;
            for (const auto& [pid, process] : processes) {
                std::uint32_t parent = process.parent;
                if (snapshots > 1) {
                    if (auto other = second_parents.find(pid); other != second_parents.end()) parent = other->second;
                }
                entries.push_back({pid, parent, "image" + std::to_string(pid) + ".exe"});
            }
            return entries;
        };
        ops.read_identity = [this](std::uint32_t pid) -> Result<std::optional<kernel_process::ProcessIdentity>> {
            const int read = ++reads[pid];
            // The time is charged before the outcome is known, so a failed read or an absent pid
            // costs as much as a good one.
            time.advance(read > 1 ? per_second_read : per_read);
            auto found = processes.find(pid);
            // An absent pid is a successful read with no identity, as for a process that has
            // ended, while an empty path makes the read itself fail.
            if (found == processes.end()) return std::optional<kernel_process::ProcessIdentity>();
            if (found->second.path.empty()) return fail("running process identity unavailable pid=" + std::to_string(pid));
            kernel_process::ProcessIdentity identity{found->second.path, found->second.created};
            if (read > 1) {
                if (auto other = second_created.find(pid); other != second_created.end()) identity.creation_time = other->second;
            }
            return std::optional<kernel_process::ProcessIdentity>(identity);
        };
        ops.clock = &time;
        return ops;
    }
};

TEST(ProgramCandidates, GroupingKeysNamesFoldersAndOrder) {
    // The three creation times cover an ordinary value, zero and the largest 64-bit value. The
    // first and third records name one file in different letter case and must fall into one group.
    std::vector<RunningProgramRecord> records = {
        {"C:\\Tools\\App.exe", 10, 100, 1},
        {"C:\\Prog\\\xC3\x84PP.exe", 0, 101, 1},
        {"c:\\TOOLS\\APP.EXE", 18446744073709551615ull, 102, 1},
        {"C:\\app.exe", 5, 103, 1},
    };
    const auto candidates = group_program_candidates(records, false);
    ASSERT_EQ(candidates.size(), 3u);
    // The order follows the lower-cased path, not the name: c:\app.exe, c:\prog\..., c:\tools\....
    // By name, both app.exe entries would stand together before the one with the umlaut.
    EXPECT_EQ(candidates[0].executable_path, "C:\\app.exe");
    // A file in the drive's root keeps the backslash in its folder, while C:\Tools below has none
    // at the end.
    EXPECT_EQ(candidates[0].directory, "C:\\");
    EXPECT_EQ(candidates[0].name, "app.exe");
    // The id is the SHA-256 of the lower-cased path, and lowering goes beyond ASCII: the UTF-8
    // bytes C3 84 become C3 A4.
    EXPECT_EQ(candidates[1].id, sha256_hex("c:\\prog\\\xC3\xA4pp.exe"));
    EXPECT_EQ(candidates[1].instances, (std::vector<ProgramInstance>{{101, "0"}}));
    EXPECT_EQ(candidates[2].id, sha256_hex("c:\\tools\\app.exe"));
    // The shown path and name keep the spelling of the group's first record, although the id comes
    // from the lower-cased form.
    EXPECT_EQ(candidates[2].executable_path, "C:\\Tools\\App.exe");
    EXPECT_EQ(candidates[2].name, "App.exe");
    EXPECT_EQ(candidates[2].directory, "C:\\Tools");
    // Creation times travel as decimal text. 18446744073709551615 is 2^64 - 1, which a reader
    // holding numbers as doubles could not represent exactly.
    EXPECT_EQ(candidates[2].instances,
              (std::vector<ProgramInstance>{{100, "10"}, {102, "18446744073709551615"}}));
}

TEST(ProgramCandidates, RunningListCountLimitTimeLimitAndPlaceholders) {
    ScriptedMachine machine;
    // Pids 5 to 2004, exactly 2000 processes of one program: the largest table that is still read
    // whole.
    for (std::uint32_t pid = 5; pid < 5 + 2000; ++pid) machine.processes[pid] = {1, "C:\\p\\a.exe", pid};
    auto full = collect_running_programs(machine.ops());
    ASSERT_TRUE(full);
    EXPECT_FALSE(full->limited);
    ASSERT_EQ(full->candidates.size(), 1u);
    EXPECT_EQ(full->candidates[0].instances.size(), 2000u);

    // Pid 9000 sorts after 2004, so it is the entry beyond the limit. Its different path would
    // show up as a second candidate if it were read.
    machine.processes[9000] = {1, "C:\\p\\b.exe", 1};
    auto over = collect_running_programs(machine.ops());
    ASSERT_TRUE(over);
    EXPECT_TRUE(over->limited);
    EXPECT_EQ(over->candidates.size(), 1u);  // the 2001st was never read
    EXPECT_EQ(machine.reads.count(9000), 0u);

    // Reads of 1 s each: the fifth process is reached after 4 s.
    ScriptedMachine slow;
    slow.per_read = std::chrono::milliseconds(1000);
    for (std::uint32_t pid = 5; pid < 10; ++pid) slow.processes[pid] = {1, "C:\\p\\a.exe", pid};
    auto timed = collect_running_programs(slow.ops());
    ASSERT_TRUE(timed);
    EXPECT_TRUE(timed->limited);
    // The fourth read begins at 3 s and ends at 4 s, and its result is kept: the clock is looked
    // at between reads and does not cut one short.
    EXPECT_EQ(timed->candidates[0].instances.size(), 4u);  // at 3.000 s it still goes on

    ScriptedMachine mixed;
    mixed.processes[7] = {1, "C:\\b.exe", 70};
    // Still listed, as a placeholder made from the snapshot's pid and image name, and counted in
    // unreadableCount.
    mixed.processes[8] = {1, "", 0};              // unreadable
    // This identity can be read, so it adds nothing to unreadableCount, and it gets no placeholder
    // either.
    mixed.processes[9] = {1, "C:\\notes.txt", 1};  // refused by the strict normalisation
    mixed.processes[10] = {1, "C:\\a.exe", 100};
    auto listed = collect_running_programs(mixed.ops());
    ASSERT_TRUE(listed);
    // Compares the whole text, which fixes the key order too. Readable programs come sorted by
    // path and the placeholder follows them, with null for path and folder and an empty creation
    // time. The list is marked limited although neither the count nor the clock ran out.
    EXPECT_EQ(listed->serialize(),
              R"({"candidates":[{"id":")" + sha256_hex("c:\\a.exe") +
                  R"(","name":"a.exe","executablePath":"C:\\a.exe","directory":"C:\\","instances":[{"pid":10,"creationTime":"100"}],"relationVerified":false},)"
                  R"({"id":")" + sha256_hex("c:\\b.exe") +
                  R"(","name":"b.exe","executablePath":"C:\\b.exe","directory":"C:\\","instances":[{"pid":7,"creationTime":"70"}],"relationVerified":false},)"
                  R"({"id":"limited-8","name":"image8.exe","executablePath":null,"directory":null,"instances":[{"pid":8,"creationTime":""}],"relationVerified":false}],)"
                  R"("limited":true,"unreadableCount":1})");
}

TEST(ProgramCandidates, RelatedProgramsFollowVerifiedParentsOnly) {
    ScriptedMachine machine;
    // The root of the verified tree. Its creation time, 100, is what the children's times are
    // compared with: 110 can be its child, 50 cannot.
    machine.processes[10] = {1, "C:\\Tools\\App.exe", 100};
    machine.processes[11] = {10, "C:\\Tools\\child.exe", 110};
    machine.processes[12] = {11, "C:\\Tools\\grand.exe", 120};
    machine.processes[13] = {10, "C:\\Tools\\App.exe", 130};   // a second instance: selected itself
    machine.processes[20] = {1, "C:\\Other\\x.exe", 200};      // unrelated
    // Windows reuses pids, so a parent younger than its child only holds the number of the real
    // parent, which has ended.
    machine.processes[21] = {10, "C:\\Other\\late.exe", 50};    // its parent was created after it
    machine.processes[22] = {10, "C:\\Other\\moved.exe", 220};  // parent differs in the second snapshot
    // The first snapshot says 10 and the later one 20, so the link is not proven and the process
    // is left out.
    machine.second_parents[22] = 20;
    machine.processes[23] = {10, "C:\\Other\\reborn.exe", 230};  // its creation time read again differs
    // 230 on the first read and 231 on the next means the pid may stand for another process by
    // now.
    machine.second_created[23] = 231;
    machine.processes[24] = {25, "C:\\Other\\orphan.exe", 240};  // its parent is unreadable
    // Itself a child of the selected program by pid, but without an identity the link to it cannot
    // be verified, so the chain to 24 breaks here.
    machine.processes[25] = {10, "", 0};
    // The selection is spelled in lower case and still matches C:\Tools\App.exe.
    auto related = collect_related_programs({"c:\\tools\\app.exe"}, machine.ops());
    ASSERT_TRUE(related);
    std::vector<std::string> names;
    for (const auto& candidate : related->candidates) {
        names.push_back(candidate.name);
        EXPECT_TRUE(candidate.relation_verified);
    }
    // The grandchild is included through its own verified parent. The selected program's second
    // instance, pid 13, is not listed as related to itself.
    EXPECT_EQ(names, (std::vector<std::string>{"child.exe", "grand.exe"}));
    EXPECT_EQ(related->unreadable_count, 1u);
    EXPECT_TRUE(related->limited);
}

TEST(ProgramCandidates, ChainsOf32LinksSelectionsAndBudgets) {
    ScriptedMachine machine;
    machine.processes[100] = {1, "C:\\root.exe", 1};
    for (std::uint32_t link = 1; link <= 33; ++link) {
        // Each link's parent is the link before it, and creation times rise from 2 to 34, so every
        // link would pass the age check and depth alone decides.
        machine.processes[100 + link] = {100 + link - 1, "C:\\gen\\g" + std::to_string(link) + ".exe", 1 + link};
    }
    auto related = collect_related_programs({"C:\\root.exe"}, machine.ops());
    ASSERT_TRUE(related);
    EXPECT_EQ(related->candidates.size(), 32u);  // g1 to g32; g33 is 33 links below
    // Stopping at the depth bound is not reported as a limited list, unlike running out of time.
    EXPECT_FALSE(related->limited);
    for (const auto& candidate : related->candidates) EXPECT_NE(candidate.name, "g33.exe");

    // The bound of 100 counts entries, not distinct programs: a hundred copies of one path pass
    // and one more copy is refused.
    std::vector<std::string> selection(100, "C:\\root.exe");
    EXPECT_TRUE(collect_related_programs(selection, machine.ops()));
    selection.push_back("C:\\root.exe");
    const int snapshots = machine.snapshots;
    auto refused = collect_related_programs(selection, machine.ops());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "program_rules_selection_too_large");
    EXPECT_EQ(machine.snapshots, snapshots);  // refused before any process was looked at
    // One bad entry refuses the whole selection, even after a valid one.
    EXPECT_EQ(collect_related_programs({"C:\\root.exe", "C:\\notes.txt"}, machine.ops()).error(),
              "program_rules_invalid_filename");
    EXPECT_EQ(collect_related_programs({"root.exe"}, machine.ops()).error(), "program_rules_invalid_path");
    // An empty selection is a valid request with an empty answer.
    auto none = collect_related_programs({}, machine.ops());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->candidates.empty());

    // The verification's own budget: second reads of 1 s each; the fifth record is reached after 4 s.
    ScriptedMachine slow;
    slow.per_second_read = std::chrono::milliseconds(1000);
    slow.processes[10] = {1, "C:\\a.exe", 1};
    slow.processes[11] = {10, "C:\\b.exe", 2};
    slow.processes[12] = {11, "C:\\c.exe", 3};
    slow.processes[13] = {12, "C:\\d.exe", 4};
    slow.processes[14] = {13, "C:\\e.exe", 5};
    auto budget = collect_related_programs({"C:\\a.exe"}, slow.ops());
    ASSERT_TRUE(budget);
    EXPECT_TRUE(budget->limited);
    std::vector<std::string> verified;
    for (const auto& candidate : budget->candidates) verified.push_back(candidate.name);
    // The four records verified in time are a, b, c and d. The first is the selected program
    // itself, so three related ones remain, and e.exe is dropped rather than listed unverified.
    EXPECT_EQ(verified, (std::vector<std::string>{"b.exe", "c.exe", "d.exe"}));
}

TEST(ProgramCandidates, SnapshotFailuresFailTheCall) {
    ScriptedMachine machine;
    auto ops = machine.ops();
    ops.snapshot = []() -> Result<std::vector<SnapshotProcessEntry>> { return fail("program_rules_process_snapshot_limited"); };
    EXPECT_EQ(collect_running_programs(ops).error(), "program_rules_process_snapshot_limited");
    // Even an empty selection reports the failure, so the snapshot is taken before the empty
    // answer is given.
    EXPECT_EQ(collect_related_programs({}, ops).error(), "program_rules_process_snapshot_limited");
}

}  // namespace
}  // namespace pyrrox::commands::program_routing
