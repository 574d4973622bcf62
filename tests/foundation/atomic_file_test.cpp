#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "foundation/atomic_file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_machine.h"

namespace pyrrox {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::string read_all(const Path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const Path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::set<std::string> names_in(const Path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string temp_name(const std::string& name_part, std::uint64_t counter) {
    return "." + name_part + ".tmp." + std::to_string(platform::current_process_id()) + "." + std::to_string(counter);
}

// The writer's counter is process-wide and private, but each attempt puts it in
// the temporary name. A target name of 250 bytes is valid while its temporary
// name is too long for the file system, so that write fails at its first attempt
// with the temporary path in the text: the counter value that attempt used.
std::uint64_t consume_counter(const Path& folder) {
    const std::string name(250, 'n');
    auto result = write_file_atomically(folder / name, "probe");
    if (result) throw std::runtime_error("a write with an over-long temporary name succeeded");
    const std::string expected_start = "create atomic temp file failed (" + (folder / temp_name(name, 0)).string();
    const std::string head = expected_start.substr(0, expected_start.size() - 1);  // without the counter "0"
    const std::string& text = result.error();
    if (text.compare(0, head.size(), head) != 0) throw std::runtime_error("unexpected failure text: " + text);
    std::size_t close = text.find("): ", head.size());
    if (close == std::string::npos) throw std::runtime_error("unexpected failure text: " + text);
    return std::stoull(text.substr(head.size(), close - head.size()));
}

TEST(AtomicFile, CreatesFolderChainAndReplacesContentWholly) {
    TempDir dir;
    const Path target = dir.path() / "a" / "b" / "c" / "settings.json";
    // Absent (through a missing folder chain), then longer, shorter, binary and empty
    // replacements: each leaves exactly the new bytes and nothing else in the folder.
    for (std::string content : {std::string("first"), std::string("a much longer second content\n"), std::string("3"),
                                std::string("nul\0inside", 10), std::string()}) {
        SCOPED_TRACE(content.size());
        ASSERT_TRUE(write_file_atomically(target, content)) << "content of " << content.size() << " bytes";
        EXPECT_EQ(read_all(target), content);
        EXPECT_EQ(fs::file_size(target), content.size());
        EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"settings.json"});
    }
}

TEST(AtomicFile, EachAttemptTakesTheNextCounterValue) {
    TempDir dir;
    std::uint64_t first = consume_counter(dir.path());
    ASSERT_TRUE(write_file_atomically(dir.path() / "x.json", "x"));
    EXPECT_EQ(consume_counter(dir.path()), first + 2);
}

TEST(AtomicFile, LeftoverTemporaryFileIsSkippedAndKept) {
    struct Case {
        std::string target_name;
        std::string name_part;  // the target's name as it appears in temporary names
    };
    const Case cases[] = {
        {"settings.json", "settings.json"},
        {"\xff\xfe.json", "state.json"},  // not valid Unicode text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name_part);
        TempDir dir;
        const Path target = dir.path() / c.target_name;
        std::uint64_t counter = consume_counter(dir.path());
        const Path leftover = dir.path() / temp_name(c.name_part, counter + 1);
        put(leftover, "left by a dead writer");

        ASSERT_TRUE(write_file_atomically(target, "new content"));
        EXPECT_EQ(read_all(target), "new content");
        EXPECT_EQ(read_all(leftover), "left by a dead writer");
        EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{c.target_name, leftover.filename().string()}));
        // The collision took one value and the successful attempt the next.
        EXPECT_EQ(consume_counter(dir.path()), counter + 3);
    }
}

TEST(AtomicFile, GivesUpAfterSixtyFourCollisions) {
    for (int leftovers : {63, 64}) {
        SCOPED_TRACE(leftovers);
        TempDir dir;
        const Path target = dir.path() / "state.json";
        put(target, "old");
        std::uint64_t counter = consume_counter(dir.path());
        for (int i = 1; i <= leftovers; ++i) put(dir.path() / temp_name("state.json", counter + i), "");

        auto result = write_file_atomically(target, "new");
        if (leftovers == 63) {
            ASSERT_TRUE(result) << result.error();  // the 64th attempt is still made
            EXPECT_EQ(read_all(target), "new");
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "create atomic temp file failed after collision retries (" + target.string() + ")");
            EXPECT_EQ(read_all(target), "old");
        }
        EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(leftovers) + 1);
        EXPECT_EQ(consume_counter(dir.path()), counter + 65);
    }
}

TEST(AtomicFile, ParentThatIsAFileFailsBeforeAnyTemporaryFile) {
    TempDir dir;
    const Path blocker = dir.path() / "blocker";
    put(blocker, "a file, not a folder");
    for (const Path& parent : {blocker, blocker / "deeper"}) {
        SCOPED_TRACE(parent.string());
        std::uint64_t counter = consume_counter(dir.path());
        auto result = write_file_atomically(parent / "settings.json", "content");
        ASSERT_FALSE(result);
        const std::string expected_start = "create atomic file directory failed (" + parent.string() + "): ";
        EXPECT_EQ(result.error().substr(0, expected_start.size()), expected_start);
        EXPECT_GT(result.error().size(), expected_start.size());  // the system's error follows
        EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"blocker"});
        EXPECT_EQ(read_all(blocker), "a file, not a folder");
        EXPECT_EQ(consume_counter(dir.path()), counter + 1);  // no creation was attempted
    }
}

TEST(AtomicFile, FailedReplaceRemovesTheTemporaryFile) {
    TempDir dir;
    // The target exists but is a folder with content: the final replace must fail.
    const Path target = dir.path() / "state.json";
    fs::create_directory(target);
    put(target / "inside", "kept");
    std::uint64_t counter = consume_counter(dir.path());

    auto result = write_file_atomically(target, "content");
    ASSERT_FALSE(result);
    const std::string expected_start =
        "atomic replace failed (" + (dir.path() / temp_name("state.json", counter + 1)).string() + " -> " + target.string() + "): ";
    EXPECT_EQ(result.error().substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"state.json"});
    EXPECT_EQ(read_all(target / "inside"), "kept");
}

TEST(AtomicFile, PathWithoutParentIsRefused) {
    auto result = write_file_atomically("settings.json", "content");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "atomic file parent unavailable: settings.json");
}

// Last-write time in Windows file-time units (100 ns since 1601-01-01 UTC).
std::uint64_t file_time_of(const Path& path) {
    auto since_unix = std::chrono::file_clock::to_sys(fs::last_write_time(path)).time_since_epoch();
    auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(since_unix);
    return static_cast<std::uint64_t>(ticks.count()) + 116444736000000000ULL;
}

TEST(FileIdentity, AbsentFileGivesTheSystemsNotFoundText) {
    TempDir dir;
    auto identity = read_file_identity(dir.path() / "missing.json");
    ASSERT_FALSE(identity);
    EXPECT_TRUE(platform::is_not_found(identity.failure()));
    EXPECT_EQ(identity.error(), platform::os_error_text(identity.failure().os_code));
}

TEST(FileIdentity, FollowsSizeAndLastWriteTime) {
    TempDir dir;
    const Path file = dir.path() / "settings.json";
    put(file, "abc");
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30) + std::chrono::microseconds(123457);
    fs::last_write_time(file, stamp);

    auto first = read_file_identity(file);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, file);
    EXPECT_EQ(first->size, 3u);
    EXPECT_EQ(first->modified, file_time_of(file));

    // Same bytes count and time: the same identity, whatever the content.
    put(file, "xyz");
    fs::last_write_time(file, stamp);
    auto same = read_file_identity(file);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *first);

    // Only the size differs.
    put(file, "abcd");
    fs::last_write_time(file, stamp);
    auto resized = read_file_identity(file);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size, 4u);
    EXPECT_EQ(resized->modified, first->modified);
    EXPECT_NE(*resized, *first);

    // Only the time differs (by one tick of the file-time unit).
    put(file, "abc");
    fs::last_write_time(file, stamp + std::chrono::nanoseconds(100));
    auto touched = read_file_identity(file);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->size, 3u);
    EXPECT_EQ(touched->modified, first->modified + 1);
    EXPECT_NE(*touched, *first);

    // A link gives its target's size and time under the link's own path.
    const Path link = dir.path() / "link.json";
    fs::create_symlink(file, link);
    auto through_link = read_file_identity(link);
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->path, link);
    EXPECT_EQ(through_link->size, touched->size);
    EXPECT_EQ(through_link->modified, touched->modified);
}

}  // namespace
}  // namespace pyrrox
