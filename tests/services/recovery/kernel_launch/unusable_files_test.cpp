// The clean-up's set-aside of the names of the client's own that another
// program of the user made unusable: the client's own folders as links (the
// link moved, its target untouched), and a second process's fresh journal,
// written under the coordinator lock as every writer of it does, never moved
// in place of the damaged one.
#include "services/recovery/kernel_launch/connection_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/app_paths.h"
#include "foundation/atomic_file.h"
#include "platform/sim/faults.h"
#include "services/network/system_route/route_journal_rules.h"
#include "services/state/startup_recovery/coordinator_lock.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::kernel_launch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool names(const std::vector<SetAsideNote>& notes, const fs::path& from, const fs::path& to) {
    for (const auto& note : notes) {
        if (note.moved && note.text.find(from.string() + " set aside as " + to.string() + " (a link)") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A link at the client's folder or its runtime data folder stood in the way
// of every read below it; it moves itself, and the next use makes a fresh one.
TEST(UnusableClientFiles, TheClientsOwnFoldersAsLinksAreSetAside) {
    for (const bool inner : {false, true}) {
        SCOPED_TRACE(inner ? "sing-box" : "pyrrox-desktop");
        testing::TempMachine machine;
        const fs::path outside = machine.root() / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "kept.json") << "{}";
        const fs::path client = app_paths::client_folder(app_paths::Root::Roaming).value();
        const fs::path at = inner ? client / "sing-box" : client;
        fs::create_directories(at.parent_path());
        fs::create_directory_symlink(outside, at);

        const auto notes = set_aside_unusable_client_files();
        const fs::path aside = at.string() + ".damaged";
        EXPECT_TRUE(names(notes, at, aside)) << (notes.empty() ? "" : notes.front().text);
        EXPECT_EQ(fs::read_symlink(aside), outside);
        EXPECT_FALSE(fs::is_symlink(at));
        EXPECT_EQ(read(outside / "kept.json"), "{}");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        // Every later use of the folders is the user's own folder again.
        const auto journal = system_route::route_state_path();
        ASSERT_TRUE(journal) << journal.error();
        EXPECT_EQ(journal->current.parent_path(), client / "sing-box");
        EXPECT_TRUE(fs::is_directory(client / "sing-box") && !fs::is_symlink(client / "sing-box"));
        EXPECT_TRUE(set_aside_unusable_client_files().empty());
    }
}

// A pipe at the route journal; just before its move another process, as
// every writer of the journal does, takes the coordinator lock to write a
// fresh journal. It cannot while the set-aside looks and moves, so the pipe
// is what moves, and the writer's journal, written once it may, stays.
TEST(UnusableClientFiles, AWriterOfAFreshJournalWaitsForTheSetAside) {
    testing::TempMachine machine;
    const fs::path journal = system_route::route_state_path().value().current;
    fs::create_directories(journal.parent_path());
    ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
    const fs::path aside = journal.string() + ".damaged";
    const std::string fresh = "{\"fresh\": true}\n";

    auto write_fresh = [&] {
        testing::FakeTime time;
        startup_recovery::ResourceLockDeadlineScope scope(time.steady_now() + 1s);
        auto lock = startup_recovery::acquire_startup_recovery_active_lock(time, time);
        if (!lock) return false;
        return static_cast<bool>(write_file_atomically(journal, fresh));
    };
    bool written_during = true;
    platform::sim::FaultSpec before_move;
    before_move.call = "MoveFileExW";
    before_move.kind = platform::sim::FaultKind::ChangeBefore;
    before_move.key = aside.string();
    before_move.nth(1);
    ASSERT_TRUE(platform::sim::add_change_hook(before_move, [&] {
        std::thread other([&] { written_during = write_fresh(); });
        other.join();
    }));

    const auto notes = set_aside_unusable_client_files();
    EXPECT_FALSE(written_during) << "the writer wrote between the look and the move";
    EXPECT_EQ(fs::symlink_status(aside).type(), fs::file_type::fifo);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].text.find(journal.string() + " set aside as " + aside.string()), std::string::npos)
        << notes[0].text;
    ASSERT_TRUE(write_fresh());
    EXPECT_EQ(read(journal), fresh);
}

}  // namespace
}  // namespace pyrrox::kernel_launch
