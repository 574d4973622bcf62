#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include <fmt/format.h>

#include "foundation/log_files.h"
#include "platform/process.h"
#include "support/temp_machine.h"

namespace pyrrox {
namespace {

namespace fs = std::filesystem;
using testing::TempMachine;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

void put(const fs::path& path, std::uintmax_t size, fs::file_time_type modified) {
    { std::ofstream out(path, std::ios::binary); }
    fs::resize_file(path, size);  // sparse: large files cost nothing
    fs::last_write_time(path, modified);
}

std::set<std::string> log_names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Runs one call and gives the log folder it used.
fs::path log_folder_after_call(const std::string& prefix = "test") {
    auto path = log_files::create_timestamped_log_file(prefix);
    if (!path) throw std::runtime_error(path.error());
    return path->parent_path();
}

// Sets TZ for the lifetime of the object, so that local time differs from UTC.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// "%Y%m%d-%H%M%S.mmm" of a UTC time shifted by `offset`, computed independently
// of the code under test.
std::string local_stamp(std::chrono::system_clock::time_point at, std::chrono::minutes offset) {
    using namespace std::chrono;
    auto local = time_point_cast<milliseconds>(at) + offset;
    auto day = floor<days>(local);
    year_month_day date{day};
    hh_mm_ss time{local - day};
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}.{:03}", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

TEST(LogFiles, NameHasPrefixLocalTimePidAndCounter) {
    TempMachine machine;
    // UTC+05:45: a time zone whose offset shows in hours and minutes.
    ScopedTimeZone zone("PYR-05:45");
    const auto offset = 5h + 45min;

    auto before = std::chrono::system_clock::now();
    auto first = log_files::create_timestamped_log_file("kernel out.next");
    auto second = log_files::create_timestamped_log_file("kernel out.next");
    auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();

    const fs::path folder = machine.roaming_app_data() / "pyrrox-desktop" / "logs";
    EXPECT_EQ(first->parent_path(), folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(*first));  // the caller creates the file

    const std::regex form(R"(kernel_out_next-(\d{8}-\d{6}\.\d{3})-(\d+)-(\d+)\.log)");
    std::smatch a, b;
    const std::string first_name = first->filename().string(), second_name = second->filename().string();
    ASSERT_TRUE(std::regex_match(first_name, a, form)) << first_name;
    ASSERT_TRUE(std::regex_match(second_name, b, form)) << second_name;
    EXPECT_EQ(a[2].str(), std::to_string(platform::current_process_id()));
    EXPECT_EQ(std::stoull(b[3].str()), std::stoull(a[3].str()) + 1);
    // Local time, not UTC; the fixed-width stamps order as text.
    EXPECT_LE(local_stamp(before, offset), a[1].str());
    EXPECT_LE(a[1].str(), b[1].str());
    EXPECT_LE(b[1].str(), local_stamp(after, offset));
}

TEST(LogFiles, PrefixKeepsOnlyAsciiLettersDigitsAndHyphen) {
    struct Case {
        const char* prefix;
        const char* shown;
    };
    const Case cases[] = {
        {"kernel out.next", "kernel_out_next"},
        {"desktop-crash-runtime-host", "desktop-crash-runtime-host"},
        {"AZaz09-", "AZaz09-"},
        {"a/b\\c:d", "a_b_c_d"},
        {"", "unknown"},
        {"\xc3\xbc-\xe2\x82\xac-\xf0\x9f\x98\x80", "_-_-_"},  // one '_' per character, not per byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_files::sanitize_prefix(c.prefix), c.shown) << "prefix " << c.prefix;
    }
}

TEST(LogFiles, RetentionKeepsTheFortyNewestFiles) {
    TempMachine machine;
    const fs::path folder = log_folder_after_call();
    const auto now = fs::file_time_type::clock::now();

    // Names do not follow age, so only the times can order them; rank 0 is newest.
    std::set<std::string> expected;
    for (int i = 0; i < 45; ++i) {
        int rank = (i * 17) % 45;
        std::string name = fmt::format("file-{:02}.log", i);
        put(folder / name, 100, now - std::chrono::minutes(rank + 1));
        if (rank < 40) expected.insert(name);
    }
    // Neither a folder (however old, with content) nor a link counts or goes.
    fs::create_directory(folder / "archive");
    put(folder / "archive" / "inner.log", 10, now - 1000h);
    fs::last_write_time(folder / "archive", now - 1000h);
    fs::create_symlink(folder / "file-00.log", folder / "link.log");
    expected.insert("archive");
    expected.insert("link.log");

    log_folder_after_call();
    EXPECT_EQ(log_names_in(folder), expected);
    EXPECT_TRUE(fs::exists(folder / "archive" / "inner.log"));
}

TEST(LogFiles, RetentionKeepsAtMostSixtyFourMebibytesNewestFirst) {
    TempMachine machine;
    const fs::path folder = log_folder_after_call();
    const auto now = fs::file_time_type::clock::now();
    struct File {
        const char* name;
        std::uint64_t size;
        bool kept;
    };
    // Newest first. A file that does not fit does not end the walk: older, smaller
    // files after it are still kept, up to exactly 64 MiB.
    const File files[] = {
        {"huge.log", 70 * kMiB, false},
        {"big.log", 40 * kMiB, true},
        {"too-much.log", 30 * kMiB, false},
        {"fits.log", 24 * kMiB - 300, true},
        {"small-1.log", 100, true},
        {"small-2.log", 100, true},
        {"small-3.log", 100, true},  // the total is now exactly 64 MiB
        {"one-byte.log", 1, false},
        {"empty.log", 0, true},
    };
    std::set<std::string> expected;
    int age = 0;
    for (const File& f : files) {
        put(folder / f.name, f.size, now - std::chrono::minutes(++age));
        if (f.kept) expected.insert(f.name);
    }

    log_folder_after_call();
    EXPECT_EQ(log_names_in(folder), expected);
}

}  // namespace
}  // namespace pyrrox
