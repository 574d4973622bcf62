/*
 * Exercises JSON records kept in files: reading and replacing through a key table, the size cap,
 * updates guarded by a lock and a revision, and moving unusable entries aside. The tests work on
 * real files, links and pipes in temporary folders. The local write and read helpers go around the
 * code under test, so the bytes on disk are checked independently of it. The lock wait runs on a
 * fake clock, and one race is staged with a hook in the simulated platform.
 */
#include "foundation/record_file.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::record_file {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using json::Absence;
using json::field;
namespace kind = json::kind;

// A small record with two required keys. The defaulted comparison lets a test compare a whole
// record at once.
struct Note : json::RecordForms<Note> {
    std::uint64_t revision = 0;
    std::string text;
    bool operator==(const Note&) const = default;
    static const json::RecordSchema<Note>& schema() {
        // Built on the first call and shared by later ones; the language makes this initialization
        // thread-safe.
        static const json::RecordSchema<Note> s("Note", {
            field<&Note::revision, kind::U64>("revision", Absence::Required),
            field<&Note::text, kind::Text>("text", Absence::Required),
        });
        return s;
    }
};

// Replaces any earlier content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the next line runs.
void write(const Path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A file that cannot be opened reads as an empty string, so this helper alone does not tell a
// missing file from an empty one.
std::string read(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Changes only the cap; the other options keep their defaults, so a failure in these tests comes
// from the size.
Options<Note> with_cap(std::uint64_t cap) {
    Options<Note> options;
    options.max_bytes = cap;
    return options;
}

TEST(RecordFile, ReadsWritesAndRefusesThroughTheKeyTable) {
    testing::TempDir dir;
    RecordFile<Note> file(dir.path() / "note.json");
    EXPECT_FALSE(file.read().value().has_value()) << "no file: no record";

    Note note;
    note.revision = 4;
    note.text = "ä";
    ASSERT_TRUE(file.replace(note));
    EXPECT_EQ(read(file.path()), "{\n  \"revision\": 4,\n  \"text\": \"ä\"\n}\n");
    EXPECT_EQ(file.read().value(), note);

    // The text is 15 characters long, and the error points at column 15, the closing brace: only
    // there is it known that `text` will not come.
    write(file.path(), R"({"revision": 4})");
    auto missing = file.read();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `text` at line 1 column 15");
}

TEST(RecordFile, SizeCapIsCheckedBeforeReading) {
    testing::TempDir dir;
    const Path path = dir.path() / "note.json";
    // These are 27 bytes. A cap of 27 accepts them and a cap of 26 refuses them, so the limit
    // itself is still allowed.
    const std::string exact = R"({"revision":1,"text":"abc"})";
    write(path, exact);
    EXPECT_TRUE(RecordFile<Note>(path, with_cap(exact.size())).read());
    auto over = RecordFile<Note>(path, with_cap(exact.size() - 1)).read();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), path.string() + " is 27 bytes, more than the limit of 26 bytes");

    // A sparse file of 64 GiB: refused by its size, never read or allocated.
    fs::resize_file(path, 64ULL << 30);
    // The cap is 1 << 20 = 1048576 bytes and the file has 64 << 30 = 68719476736, which does not
    // fit in 32 bits, so the message also shows that the size is not cut short.
    auto huge = RecordFile<Note>(path, with_cap(1 << 20)).read();
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), path.string() + " is 68719476736 bytes, more than the limit of 1048576 bytes");
}

TEST(RecordFile, FileThatGrowsPastTheCapWhileReadIsRefused) {
    // A pipe reports size 0 and then delivers more than the cap: the reader
    // stops one byte past it.
    testing::TempDir dir;
    const Path path = dir.path() / "growing.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so the writer needs its own thread;
    // on one thread the two opens would wait for each other.
    std::thread writer([&] {
        // The reader stops early: the broken pipe is an error here, not a signal.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        // The mask applies to this thread alone. With SIGPIPE blocked, a write after the reader
        // has closed returns -1 and the loop ends; the signal's default action would end the whole
        // test process.
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        int fd = ::open(path.c_str(), O_WRONLY);
        std::string block(4096, ' ');
        // Up to 64 blocks of 4096 bytes, 262144 in all, against a cap of 100: even the first block
        // is over it.
        for (int i = 0; i < 64 && fd >= 0; ++i) {
            if (::write(fd, block.data(), block.size()) < 0) break;
        }
        ::close(fd);
    });
    auto grown = read_file_capped(path, 100);
    // Must come before the assertion: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the program.
    writer.join();
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error(), path.string() + " grew past the limit of 100 bytes while it was read");
}

TEST(RecordFile, UpdateChecksTheRevisionUnderTheLock) {
    testing::TempDir dir;
    Options<Note> options;
    options.lock_path = dir.path() / ".note.lock";
    // Names the member that holds the revision. An update given an expected value compares it with
    // this member and, on success, stores the value raised by one.
    options.revision = &Note::revision;
    options.conflict_text = "note_revision_stale:";
    RecordFile<Note> file(dir.path() / "note.json", options);
    // Makes a change function for update(). The text is captured by value, because the returned
    // function outlives the call that made it.
    auto set_text = [](std::string text) {
        return [text](Note& note) -> Result<void> {
            note.text = text;
            return success();
        };
    };

    // No file exists yet. The absent record counts as revision 0, so expecting 0 passes and the
    // stored revision becomes 1.
    auto first = file.update(0, set_text("one"));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->revision, 1u);
    EXPECT_EQ(file.read().value()->text, "one");

    // The file is now at revision 1, so 0 is out of date. The error is conflict_text followed by
    // both numbers, and the change is not applied.
    auto stale = file.update(0, set_text("two"));
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "note_revision_stale: expected=0 actual=1");
    auto unchecked = file.update(std::nullopt, set_text("three"));
    ASSERT_TRUE(unchecked);
    EXPECT_EQ(unchecked->revision, 1u) << "no check, no new revision";

    // Expecting 1 still passes, as the unchecked update left the revision alone. The error from
    // the change function comes back word for word.
    auto refused = file.update(1, [](Note&) -> Result<void> { return fail("not now"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "not now");
    EXPECT_EQ(file.read().value()->text, "three") << "a refused change writes nothing";

    // The stored revision is the largest 64-bit value. The expected value matches it, so the
    // conflict check passes and the refusal comes from the increment, which would otherwise wrap
    // to 0.
    write(file.path(), R"({"revision":18446744073709551615,"text":"last"})");
    auto overflow = file.update(UINT64_MAX, set_text("four"));
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "record_revision_overflow");

    // Another holder of the lock file: the update waits out its deadline.
    auto other = platform::try_lock_file(*options.lock_path);
    // The outer result says whether the attempt worked, the inner optional whether the lock was
    // won. `other` lives to the end of the test, so the lock stays taken during the update below.
    ASSERT_TRUE(other && other->has_value());
    testing::FakeTime time;
    // This expected revision would be stale as well, since the file holds UINT64_MAX. Getting the
    // lock error instead shows that the lock is taken before the revision is looked at.
    auto blocked = file.update(UINT64_MAX - 1, set_text("five"), time, time);
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("lock file " + options.lock_path->string() + " still held after waiting 10000 ms"),
              std::string::npos)
        << blocked.error();
    EXPECT_EQ(time.elapsed(), 10s);
}

// A name of the client's own in the user's folders: only what its readers
// refuse moves aside (a link as the link, its target untouched); what they
// can use, what is absent and what lies behind a refused folder stays.
TEST(RecordFile, OnlyANameItsReadersRefuseIsSetAside) {
    enum class Made { Nothing, Regular, LinkToFile, DanglingLink, Pipe, HardLink, Folder, FolderLink, BehindAFolderLink };
    // One entry to create, the kind its reader wants and whether it must move. `why` is part of
    // the expected reason and is looked at only when `moved` is true.
    struct Case {
        const char* name;
        Made made;
        EntryKind kind;
        bool moved;
        const char* why = "";
    };
    const Case cases[] = {
        {"absent", Made::Nothing, EntryKind::File, false},
        {"a regular file", Made::Regular, EntryKind::File, false},
        {"a link to a file", Made::LinkToFile, EntryKind::File, true, "(a link)"},
        {"a link to nothing", Made::DanglingLink, EntryKind::File, true, "(a link)"},
        {"a pipe", Made::Pipe, EntryKind::File, true, "is not a regular file)"},
        {"a second name", Made::HardLink, EntryKind::File, true, "has another name (a hard link))"},
        {"a folder where a file belongs", Made::Folder, EntryKind::File, true, "is not a regular file)"},
        {"a folder", Made::Folder, EntryKind::Folder, false},
        {"a link where a folder belongs", Made::FolderLink, EntryKind::Folder, true, "(a link)"},
        {"a name behind a linked folder", Made::BehindAFolderLink, EntryKind::File, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case, so no entry or set-aside name is left over from the one
        // before.
        testing::TempMachine machine;
        const Path base = machine.roaming_app_data() / "pyrrox-desktop";
        const Path outside = machine.root() / "outside";
        fs::create_directories(base);
        fs::create_directories(outside / "inner");
        write(outside / "target.json", "{}");
        Path at = base / "entry";
        switch (c.made) {
            case Made::Nothing: break;
            case Made::Regular: write(at, "{}"); break;
            case Made::LinkToFile: fs::create_symlink(outside / "target.json", at); break;
            case Made::DanglingLink: fs::create_symlink(outside / "missing.json", at); break;
            case Made::Pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Made::HardLink: fs::create_hard_link(outside / "target.json", at); break;
            case Made::Folder: fs::create_directory(at); break;
            case Made::FolderLink: fs::create_directory_symlink(outside / "inner", at); break;
            // Here `at` itself changes: only a folder in the middle of the path is a link, while
            // the last name is a regular file. The entry must therefore stay.
            case Made::BehindAFolderLink:
                fs::create_directory_symlink(outside, base / "linked");
                at = base / "linked" / "target.json";
                break;
        }
        // Taken before the call for comparison afterwards. symlink_status does not follow a link
        // in the last place, so a link is seen as a link and an absent name as not_found.
        const auto kept_type = fs::symlink_status(at).type();

        // The result has three outcomes: an error, an empty optional when nothing was moved, or a
        // text telling what was moved, where to and why.
        auto aside = set_unusable_entry_aside(at, c.kind, ".damaged", "test file");
        ASSERT_TRUE(aside) << aside.error();
        const Path moved_to = at.string() + ".damaged";
        if (c.moved) {
            ASSERT_TRUE(*aside);
            const std::string head = "test file " + at.string() + " set aside as " + moved_to.string() + " (";
            EXPECT_EQ((**aside).substr(0, head.size()), head);
            EXPECT_NE((**aside).find(c.why), std::string::npos) << **aside;
            // The moved entry has the type it had before, so a link was renamed and not replaced
            // by a copy of its target.
            EXPECT_EQ(fs::symlink_status(moved_to).type(), kept_type);
            EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::not_found);
        } else {
            EXPECT_FALSE(*aside);
            EXPECT_EQ(fs::symlink_status(at).type(), kept_type);
            EXPECT_EQ(fs::symlink_status(moved_to).type(), fs::file_type::not_found);
        }
        // Nothing behind a link moved or changed.
        EXPECT_EQ(read(outside / "target.json"), "{}");
        EXPECT_TRUE(fs::is_directory(outside / "inner"));
    }
}


// Another program planted every numbered name beside a damaged file: the
// set-aside still finds one no file has, and never replaces a planted one.
TEST(RecordFile, ASetAsideNeverRunsOutOfNames) {
    testing::TempMachine machine;
    const Path base = machine.roaming_app_data() / "pyrrox-desktop";
    fs::create_directories(base);
    const Path at = base / "entry.json";
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    write(at.string() + ".damaged", "");
    // Numbering starts at 2 because the plain ".damaged" counts as the first name. With it,
    // exactly kAsideNames files are planted, the number counted at the end.
    for (int n = 2; n <= kAsideNames; ++n) write(at.string() + ".damaged-" + std::to_string(n), "");

    auto aside = set_unusable_entry_aside(at, EntryKind::File, ".damaged", "test file");
    ASSERT_TRUE(aside) << aside.error();
    ASSERT_TRUE(*aside);
    const std::string head = "test file " + at.string() + " set aside as " + at.string() + ".damaged-";
    ASSERT_EQ((**aside).substr(0, head.size()), head) << **aside;
    const std::string told = **aside;
    // " set aside as " has 14 characters, so `from` is where the new path starts; it runs up to
    // the " (" that opens the reason.
    const std::size_t from = told.find(" set aside as ") + 14;
    const Path moved_to = told.substr(from, told.find(" (", from) - from);
    // ".damaged-" has 9 characters and a UUID in text form, with its hyphens, has 36.
    EXPECT_EQ(moved_to.string().size(), at.string().size() + 9 + 36) << moved_to;  // a UUID after ".damaged-"
    EXPECT_EQ(fs::symlink_status(moved_to).type(), fs::file_type::fifo) << moved_to;
    EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::not_found);
    std::size_t planted = 0;
    // The moved entry is a pipe and so is not counted here. Each planted file must still be there
    // and still be empty, or something was written over it.
    for (const auto& entry : fs::directory_iterator(base)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path()))) {
            ++planted;
            EXPECT_EQ(fs::file_size(entry.path()), 0u);
        }
    }
    EXPECT_EQ(planted, static_cast<std::size_t>(kAsideNames));
}

// A writer that does not take the file's lock replaces the pipe with a usable
// file between the look and the move: what was moved goes back, nothing is
// told, and the writer's file is where it wrote it.
TEST(RecordFile, AUsableFileThatTookTheDamagedOnesPlaceGoesBack) {
    testing::TempMachine machine;
    const Path base = machine.roaming_app_data() / "pyrrox-desktop";
    fs::create_directories(base);
    const Path at = base / "entry.json";
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
    platform::sim::FaultSpec before_move;
    before_move.call = "MoveFileExW";
    before_move.kind = platform::sim::FaultKind::ChangeBefore;
    // Ties the hook to the move towards the aside name, and nth(1) to the first such move, so
    // moving the file back does not set it off again.
    before_move.key = at.string() + ".damaged";
    before_move.nth(1);
    ASSERT_TRUE(platform::sim::add_change_hook(before_move, [&] {
        // Puts a regular file in the pipe's place. The write helper above would open the pipe
        // itself and block for want of a reader.
        ASSERT_TRUE(write_file_atomically(at, "{\"fresh\": true}"));
    }));

    auto aside = set_unusable_entry_aside(at, EntryKind::File, ".damaged", "test file");
    ASSERT_TRUE(aside) << aside.error();
    // The streamed text is evaluated only when the expectation fails, which is when the optional
    // holds a value to dereference.
    EXPECT_FALSE(*aside) << **aside;
    EXPECT_EQ(read(at), "{\"fresh\": true}");
    EXPECT_EQ(fs::symlink_status(at.string() + ".damaged").type(), fs::file_type::not_found);
}

}  // namespace
}  // namespace pyrrox::record_file
