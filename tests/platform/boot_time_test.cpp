// The boot time every process of a boot agrees on: the first reading is
// published as a record and later readings with another kernel answer still
// give it; a record that is not this user's plain, privately writable file of
// one number is neither used nor replaced.
#include "platform/posix/boot_time.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "support/temp_machine.h"

namespace pyrrox::platform::posix {
namespace {

namespace fs = std::filesystem;

std::string boot_record_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BootTime, TheFirstReadingIsPublishedAndKeptThroughLaterKernelAnswers) {
    testing::TempDir dir;
    const fs::path record = fs::path(dir.path().string()) / "boot-record";
    EXPECT_EQ(agreed_boot_time(record.string(), 1'700'000'000), 1'700'000'000u);
    EXPECT_EQ(boot_record_text(record), "1700000000\n");
    EXPECT_EQ(fs::status(record).permissions() & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    // The wall clock moved: the kernel's answer is a second later, the agreement is not.
    EXPECT_EQ(agreed_boot_time(record.string(), 1'700'000'001), 1'700'000'000u);
    // Nothing staged is left beside the record.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path().string()), fs::directory_iterator()), 1);
}

TEST(BootTime, ARecordThatIsNotOursIsNeitherUsedNorReplaced) {
    struct Row {
        const char* name;
        std::string content;
        fs::perms perms;
    };
    const std::vector<Row> rows = {
        {"writable by others", "1600000000\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write},
        {"writable by the group", "1600000000\n", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write},
        {"not a number", "16000x0000\n", fs::perms::owner_read | fs::perms::owner_write},
        {"signed", "-1600000000\n", fs::perms::owner_read | fs::perms::owner_write},
        {"empty", "", fs::perms::owner_read | fs::perms::owner_write},
        {"zero", "0\n", fs::perms::owner_read | fs::perms::owner_write},
        {"too long", std::string(40, '1'), fs::perms::owner_read | fs::perms::owner_write},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir;
        const fs::path record = fs::path(dir.path().string()) / "boot-record";
        std::ofstream(record) << row.content;
        fs::permissions(record, row.perms);
        EXPECT_EQ(agreed_boot_time(record.string(), 1'700'000'000), 1'700'000'000u);
        EXPECT_EQ(boot_record_text(record), row.content);
    }

    testing::TempDir dir;
    const fs::path target = fs::path(dir.path().string()) / "elsewhere";
    std::ofstream(target) << "1600000000\n";
    fs::create_symlink(target, fs::path(dir.path().string()) / "linked");
    EXPECT_EQ(agreed_boot_time((fs::path(dir.path().string()) / "linked").string(), 1'700'000'000), 1'700'000'000u);
    fs::create_directory(fs::path(dir.path().string()) / "folder");
    EXPECT_EQ(agreed_boot_time((fs::path(dir.path().string()) / "folder").string(), 1'700'000'000), 1'700'000'000u);
}

}  // namespace
}  // namespace pyrrox::platform::posix
