// The report folder's retention: which files it keeps and which it deletes,
// and that it never touches anything but a regular report file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "services/recording/manual_diagnostics/report_files.h"
#include "platform/known_folders.h"
#include "support/temp_machine.h"

namespace pyrrox::manual_diagnostics {
namespace {

namespace fs = std::filesystem;

// A file of `size` bytes (sparse beyond the first) made `age` minutes old.
void put_file(const fs::path& path, std::uintmax_t size, int age) {
    { std::ofstream out(path, std::ios::binary); }
    // Sets the length without writing the content, which keeps the 200 MB case cheap.
    fs::resize_file(path, size);
    // Must come after the resize, which would itself set the write time to now and undo the age.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age));
}

// Lists the entries' own names without following links, so a link and its target count as two
// names and a folder counts as one.
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A higher `i` goes with a greater age in the loops below, so the highest numbers are the first to
// be deleted.
std::string numbered(int i) { return "pyrrox-manual-diagnostics-r" + std::to_string(i) + ".txt"; }

TEST(ReportRetention, KeepsTheNewestThatFitAndNothingElseIsTouched) {
    struct Case {
        std::string name;
        // Builds the folder and answers the names that must remain.
        std::function<std::set<std::string>(const fs::path&)> build;
    };
    const std::vector<Case> cases = {
        {"fifty files of 1 KiB: the two oldest go",
         [](const fs::path& folder) {
             std::set<std::string> kept;
             for (int i = 0; i < 50; ++i) {
                 // Ages run from 1 to 50 minutes. Together the files take only 50 KiB, so the
                 // count decides: 48 stay, and numbers 48 and 49, aged 49 and 50 minutes, go.
                 put_file(folder / numbered(i), 1024, i + 1);
                 if (i < 48) kept.insert(numbered(i));
             }
             return kept;
         }},
        {"a 200 MB report goes, however new, and ten small older ones stay",
         [](const fs::path& folder) {
             std::set<std::string> kept;
             // Age 0 makes this the newest file, so it is met first. It must be dropped for its
             // size without ending the selection: the ten older files, 1,000 bytes together, still
             // fit.
             put_file(folder / "pyrrox-diagnostics-big.json", 200ull * 1000 * 1000, 0);
             for (int i = 0; i < 10; ++i) {
                 put_file(folder / numbered(i), 100, i + 5);
                 kept.insert(numbered(i));
             }
             return kept;
         }},
        {"other names, a folder and a link named like reports are never candidates",
         [](const fs::path& folder) {
             // These 48 reports fill the allowance exactly, so one wrongly counted extra entry
             // would push out a numbered file and show in the result.
             for (int i = 0; i < 48; ++i) put_file(folder / numbered(i), 10, i + 1);
             // The prefix is that of a report but the ending is not, and at 500 minutes it would
             // be among the first to go if it counted.
             put_file(folder / "pyrrox-manual-diagnostics-old.log", 10, 500);
             put_file(folder / "notes.txt", 10, 500);
             put_file(folder / "pyrrox-diagnostics-old.jsonl", 10, 400);  // a 49th report: the oldest goes
             // Just created, so if it were counted as a report it would take the place of number
             // 47, the oldest of the numbered ones.
             fs::create_directory(folder / "pyrrox-diagnostics-folder.txt");
             put_file(folder / "target.bin", 10, 600);
             // Both the link and its target are expected to remain: neither may the link be
             // deleted nor the deletion reach through it.
             fs::create_symlink(folder / "target.bin", folder / "pyrrox-manual-diagnostics-link.jsonl");
             std::set<std::string> kept = {"pyrrox-manual-diagnostics-old.log", "notes.txt",
                                           "pyrrox-diagnostics-folder.txt", "target.bin",
                                           "pyrrox-manual-diagnostics-link.jsonl"};
             for (int i = 0; i < 48; ++i) kept.insert(numbered(i));
             return kept;
         }},
    };
    for (const auto& c : cases) {
        // A new machine for each case keeps one case's files out of the next one's count.
        testing::TempMachine machine;
        const fs::path folder = machine.root() / "reports";
        fs::create_directories(folder);
        const auto expected = c.build(folder);
        prune_diagnostic_reports(folder);
        EXPECT_EQ(names_in(folder), expected) << c.name;
    }
}

TEST(ReportFolder, DownloadsThenDocumentsCreatedAndPruned) {
    testing::TempMachine machine;
    const fs::path downloads = *platform::known_folder_path(platform::KnownFolder::Downloads);
    const fs::path documents = *platform::known_folder_path(platform::KnownFolder::Documents);
    // Fails for Downloads alone and passes other folders to the real lookup, so the fallback to
    // Documents is resolved as usual.
    KnownFolderResolver no_downloads = [](platform::KnownFolder folder) -> Result<platform::Path> {
        if (folder == platform::KnownFolder::Downloads) return fail("no Downloads");
        return platform::known_folder_path(folder);
    };
    KnownFolderResolver none = [](platform::KnownFolder) -> Result<platform::Path> { return fail("none"); };

    // Called without a resolver, this uses the default lookup.
    auto folder = manual_diagnostic_report_directory();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, downloads / "Pyrrox-Diagnostics");
    EXPECT_TRUE(fs::is_directory(*folder));
    EXPECT_EQ(manual_diagnostics_in_progress_path("r-1").value(),
              downloads / "Pyrrox-Diagnostics" / "pyrrox-manual-diagnostics-r-1-in-progress.jsonl");

    // Documents when Downloads is faulted; the folder's retention runs there.
    fs::create_directories(documents / "Pyrrox-Diagnostics");
    // Ages 1 to 49 minutes, one file above the limit of 48, so number 48 is the one to go.
    for (int i = 0; i < 49; ++i) put_file(documents / "Pyrrox-Diagnostics" / numbered(i), 10, i + 1);
    EXPECT_EQ(manual_diagnostics_in_progress_path("r-1", no_downloads).value(),
              documents / "Pyrrox-Diagnostics" / "pyrrox-manual-diagnostics-r-1-in-progress.jsonl");
    // Asking for the in-progress path prunes the folder but creates no file at that path;
    // otherwise 49 names would be found.
    EXPECT_EQ(names_in(documents / "Pyrrox-Diagnostics").size(), 48u);
    EXPECT_FALSE(fs::exists(documents / "Pyrrox-Diagnostics" / numbered(48)));

    EXPECT_EQ(manual_diagnostic_report_directory(none).error(), "download directory unavailable");
    EXPECT_EQ(manual_diagnostics_in_progress_path("r-1", none).error(), "download directory unavailable");
    // A file where the folder must be: the system's text, no fallback.
    KnownFolderResolver blocked = [&](platform::KnownFolder) -> Result<platform::Path> {
        return machine.root() / "blocked";
    };
    // A regular file cannot hold a subfolder, so the lookup succeeds and the creation of the
    // folder fails.
    put_file(machine.root() / "blocked", 1, 0);
    auto refused = manual_diagnostic_report_directory(blocked);
    ASSERT_FALSE(refused);
    // Only the start of the system's error suffix is compared, as the number and the wording
    // depend on the platform.
    EXPECT_NE(refused.error().find("(os error "), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace pyrrox::manual_diagnostics
