// The writer of the files a person opens: a new file under a name no one
// holds, in a folder any program of the user can write to.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "foundation/new_file.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/sim/faults.h"
#include "support/temp_machine.h"

namespace pyrrox {
namespace new_file_test {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file,
// so a test that must tell the two apart checks existence by itself.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// content can be read back at once. An existing file is cut to nothing first.
void put(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(NewFile, APlantedNameIsRefusedAndLeftAsItWas) {
    testing::TempMachine machine;
    const fs::path folder = platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
    fs::create_directories(folder);
    const fs::path theirs = machine.root() / "theirs.txt";  // outside the user's folders
    put(theirs, "theirs");

    // Each row plants something under the wanted name and then says how to see that it is still
    // there. The link and pipe rows ask the file system for the kind of entry instead of reading
    // it: reading would follow the link, and opening a pipe that has no writer would block the
    // test.
    const struct {
        const char* planted;
        std::function<void(const fs::path&)> plant;
        std::function<bool(const fs::path&)> left_as_it_was;
    } rows[] = {
        {"a file", [](const fs::path& at) { put(at, "planted"); }, [](const fs::path& at) { return read_all(at) == "planted"; }},
        {"a link to a file", [&](const fs::path& at) { fs::create_symlink(theirs, at); },
         [](const fs::path& at) { return fs::is_symlink(at); }},
        {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(machine.root() / "absent", at); },
         [](const fs::path& at) { return fs::is_symlink(at); }},
        {"a named pipe nobody reads", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         [](const fs::path& at) { return fs::is_fifo(at); }},
        {"a second name of another file", [&](const fs::path& at) { fs::create_hard_link(theirs, at); },
         [](const fs::path& at) { return fs::hard_link_count(at) == 2; }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.planted);
        // The number gives each row a name of its own, so what one row planted cannot be the
        // reason the next row is refused.
        const fs::path at = folder / ("pyrrox-diagnostics-" + std::to_string(++n) + ".txt");
        row.plant(at);
        const auto written = write_new_file(at, "the report");
        ASSERT_FALSE(written);
        EXPECT_TRUE(platform::is_already_exists(written.failure())) << written.error();
        EXPECT_TRUE(row.left_as_it_was(at));
        // Read after every row, because in the link and hard link rows a write through the planted
        // name would land in this file.
        EXPECT_EQ(read_all(theirs), "theirs");
    }
}

TEST(NewFile, AWriteThatFailsLeavesNoFileAndAFreeNameTakesTheWhole) {
    testing::TempMachine machine;
    const fs::path folder = platform::known_folder_path(platform::KnownFolder::Downloads).value() / "Pyrrox-Diagnostics";
    fs::create_directories(folder);
    for (const char* call : {"WriteFile", "FlushFileBuffers"}) {
        SCOPED_TRACE(call);
        const fs::path at = folder / (std::string("cut-by-") + call + ".txt");
        platform::sim::FaultSpec full;
        full.call = call;
        full.status = 112;  // ERROR_DISK_FULL
        full.key = at.string();
        ASSERT_TRUE(platform::sim::add_fault(full.always()));
        const auto written = write_new_file(at, std::string(70000, 'r'));
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().find("(os error 112)"), std::string::npos) << written.error();
        // The status is taken without following links, so even a dangling link left at that name
        // would count as something left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(at)));
    }
    ASSERT_TRUE(platform::sim::clear_faults());
    const fs::path at = folder / "whole.txt";
    ASSERT_TRUE(write_new_file(at, "the whole report\n"));
    EXPECT_EQ(read_all(at), "the whole report\n");
    // Written once: a second write under that name is refused.
    EXPECT_TRUE(platform::is_already_exists(write_new_file(at, "again").failure()));
    // The refused write must neither empty the file nor add to it.
    EXPECT_EQ(read_all(at), "the whole report\n");
}

}  // namespace new_file_test
}  // namespace pyrrox
