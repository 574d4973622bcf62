// The file calls below the user's folders, on a simulated machine whose
// folders are real: a planted link (to a file, to a folder, to a device), a
// hard link, a pipe, a socket, a sparse file and a file one byte past its
// reader's cap, met by every read and write call; the known folders
// themselves linked or redirected. Nothing outside the user's
// folders is written, the planted thing stays as it was unless a move
// replaced it itself, no call waits on a pipe, and a reader never holds more
// than its cap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>

#include "foundation/atomic_file.h"
#include "foundation/record_file.h"
#include "platform/file_security.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/registry.h"
#include "platform/security_descriptor.h"
#include "platform/sim/faults.h"
#include "support/temp_machine.h"

namespace pyrrox::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kCap = 4096;
const std::string kOutsideBytes = "the outside file, as it was";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What is below a folder, names and contents, links described not followed.
std::map<std::string, std::string> picture(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const auto status = entry.symlink_status();
        std::string what = fs::is_symlink(status)     ? "link to " + fs::read_symlink(entry.path()).string()
                           : fs::is_directory(status) ? "folder"
                           : fs::is_fifo(status)      ? "pipe"
                           : fs::is_socket(status)    ? "socket"
                           : entry.file_size() > kCap ? std::to_string(entry.file_size()) + " bytes"
                                                      : read_text(entry.path());
        seen[entry.path().lexically_relative(folder).string()] = what;
    }
    return seen;
}

enum class Plant { None, LinkToFile, LinkToFolder, LinkToDevice, HardLink, Pipe, Socket, Sparse, CapPlusOne };

// What the row expects of reads, and which writes it refuses: those that open
// the file itself (append, overwrite, a lock file), those and a delete (which
// refuses a link at the name), or every write. The atomic writer's rename acts
// on the name alone: it replaces a link at the name itself, never writing
// through it, and only a link on the way refuses it.
enum class Reads { Ok, Refused, TooLarge };
enum class Writes { Allowed, OpeningRefused, AllButReplaceRefused, AllRefused };

// A Unix socket bound at `path`, left behind when its descriptor is closed.
bool bind_socket_at(const fs::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::copy(text.begin(), text.end(), address.sun_path);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

struct Row {
    const char* name;
    Plant plant;
    Reads reads;
    Writes writes;
};

class UserFolderFiles : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        runtime_ = machine_.roaming_app_data() / "pyrrox-desktop" / "sing-box";
        outside_ = machine_.root() / "outside";
        fs::create_directories(runtime_);
        fs::create_directories(outside_);
        std::ofstream(outside_ / "target.json", std::ios::binary) << kOutsideBytes;
        file_ = runtime_ / "state.json";
    }

    void plant(Plant what) {
        switch (what) {
            case Plant::None: std::ofstream(file_, std::ios::binary) << "{}"; break;
            case Plant::LinkToFile: fs::create_symlink(outside_ / "target.json", file_); break;
            case Plant::LinkToFolder:
                // The runtime folder itself is a link to the outside folder.
                fs::remove_all(runtime_);
                fs::create_directory_symlink(outside_, runtime_);
                file_ = runtime_ / "target.json";
                break;
            case Plant::LinkToDevice: fs::create_symlink("/dev/zero", file_); break;
            case Plant::HardLink: fs::create_hard_link(outside_ / "target.json", file_); break;
            case Plant::Pipe: ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); break;
            case Plant::Socket: ASSERT_TRUE(bind_socket_at(file_)); break;
            case Plant::Sparse:
                std::ofstream(file_, std::ios::binary) << "{}";
                fs::resize_file(file_, 64ull << 30);
                break;
            case Plant::CapPlusOne: std::ofstream(file_, std::ios::binary) << std::string(kCap + 1, ' '); break;
        }
    }

    // Runs `call`; a call still waiting after a long while is a failure, and
    // is then released by a writer on the pipe so that the test can end.
    template <class F>
    auto bounded(const char* what, F call) {
        auto running = std::async(std::launch::async, call);
        if (running.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << what << " waited on " << file_;
            int fd = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        return running.get();
    }

    testing::TempMachine machine_;
    fs::path runtime_;
    fs::path outside_;
    fs::path file_;
};

TEST_P(UserFolderFiles, ReadsAndWritesKeepToTheRule) {
    const Row row = GetParam();
    plant(row.plant);
    const auto outside_before = picture(outside_);
    const auto planted_before = row.plant == Plant::LinkToFolder ? "link to " + outside_.string()
                                                                 : picture(runtime_).at("state.json");

    auto read = bounded("the read", [&] { return record_file::read_file_capped(file_, kCap); });
    switch (row.reads) {
        case Reads::Ok:
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(read->value_or(""), read_text(file_));
            break;
        case Reads::Refused:
            ASSERT_FALSE(read);
            EXPECT_TRUE(is_refused_file(read.failure())) << read.error();
            EXPECT_NE(read.error().find(file_.string()), std::string::npos) << read.error();
            break;
        case Reads::TooLarge:
            ASSERT_FALSE(read);
            EXPECT_EQ(read.code().common(), Errc::too_large) << read.error();
            break;
    }
    auto opened = bounded("the open", [&] { return open_for_reading(file_); });
    EXPECT_EQ(opened.ok(), row.reads != Reads::Refused) << (opened ? "" : opened.error());

    // Every write call, one after the other, each on the planted file.
    struct Write {
        const char* name;
        Writes refused_from;  // the first row kind that refuses it
        std::function<Result<void>()> call;
    };
    const std::vector<Write> writes = {
        {"append", Writes::OpeningRefused, [&]() -> Result<void> {
             auto file = open_for_append(file_);
             if (!file) return file.failure();
             return write_all(*file, "appended\n");
         }},
        {"overwrite", Writes::OpeningRefused, [&]() -> Result<void> {
             auto file = open_for_overwrite(file_);
             if (!file) return file.failure();
             return write_all(*file, "overwritten");
         }},
        {"lock file", Writes::OpeningRefused, [&]() -> Result<void> {
             auto file = open_lock_file(file_);
             if (!file) return file.failure();
             return try_lock_first_byte(*file);
         }},
        {"atomic write", Writes::AllRefused, [&]() -> Result<void> { return write_file_atomically(file_, "{\"new\":1}"); }},
        {"delete", Writes::AllButReplaceRefused, [&]() -> Result<void> { return remove_file(file_); }},
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.name);
        auto written = bounded(write.name, write.call);
        const bool refused = row.writes >= write.refused_from;
        if (refused) {
            ASSERT_FALSE(written);
            EXPECT_TRUE(is_refused_file(written.failure())) << written.error();
            const bool says_why = written.error().find(" is a link") != std::string::npos ||
                                  written.error().find(" has another name (a hard link)") != std::string::npos ||
                                  written.error().find(" is not a regular file") != std::string::npos;
            EXPECT_TRUE(says_why) << written.error();
        } else {
            ASSERT_TRUE(written) << written.error();
            if (write.refused_from == Writes::AllRefused) {
                EXPECT_EQ(picture(runtime_)[file_.filename().string()], "{\"new\":1}") << "a good file in its place";
            }
            // The call changed the row's file as it may: plant it again for the next one.
            fs::remove(file_);
            plant(row.plant);
        }
    }

    EXPECT_EQ(picture(outside_), outside_before) << "nothing outside the user's folders is written";
    if (row.plant == Plant::LinkToFolder) {
        EXPECT_EQ("link to " + fs::read_symlink(runtime_).string(), planted_before);
    } else {
        auto left = picture(runtime_);
        EXPECT_EQ(left["state.json"], planted_before) << "the planted file stays as it was";
        left.erase("state.json");
        EXPECT_TRUE(left.empty()) << "no temporary file is left: " << left.begin()->first;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, UserFolderFiles,
    ::testing::Values(Row{"RegularFile", Plant::None, Reads::Ok, Writes::Allowed},
                      Row{"LinkToAFile", Plant::LinkToFile, Reads::Refused, Writes::AllButReplaceRefused},
                      Row{"LinkToAFolder", Plant::LinkToFolder, Reads::Refused, Writes::AllRefused},
                      Row{"LinkToADevice", Plant::LinkToDevice, Reads::Refused, Writes::AllButReplaceRefused},
                      Row{"HardLink", Plant::HardLink, Reads::Refused, Writes::OpeningRefused},
                      Row{"Pipe", Plant::Pipe, Reads::Refused, Writes::OpeningRefused},
                      Row{"Socket", Plant::Socket, Reads::Refused, Writes::OpeningRefused},
                      Row{"SparseFile", Plant::Sparse, Reads::TooLarge, Writes::Allowed},
                      Row{"CapPlusOne", Plant::CapPlusOne, Reads::TooLarge, Writes::Allowed}),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The atomic writer holds its folder: a folder swapped for a link between its
// temporary file and its rename does not move the rename, and the new file
// lands in the folder the writer held.
TEST(UserFolderAtomicWriter, StaysInTheFolderItHolds) {
    testing::TempMachine machine;
    const fs::path runtime = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box";
    const fs::path moved = runtime.parent_path() / "sing-box.moved";
    const fs::path outside = machine.root() / "outside";
    fs::create_directories(runtime);
    fs::create_directories(outside);
    const fs::path target = runtime / "state.json";
    std::ofstream(target, std::ios::binary) << "old";

    sim::FaultSpec before;
    before.call = "MoveFileExW";
    before.kind = sim::FaultKind::ChangeBefore;
    before.key = target.string();
    ASSERT_TRUE(sim::add_change_hook(before.nth(1), [&] {
        fs::rename(runtime, moved);
        fs::create_directory_symlink(outside, runtime);
    }));
    auto written = write_file_atomically(target, "new");
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_text(moved / "state.json"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(moved), fs::directory_iterator()), 1) << "no temporary file left";
}

// A move that never replaces: a name taken by a file or a link, also one
// that appears between a caller's look and the move, fails with "exists" and
// both names stay as they were; a free name takes the file.
TEST(UserFolderFiles, MoveWithoutReplaceLeavesATakenNameAlone) {
    testing::TempMachine machine;
    const fs::path folder = machine.roaming_app_data() / "pyrrox-desktop";
    fs::create_directories(folder);
    const fs::path from = folder / "lease.json";
    const fs::path to = folder / "lease.json.unreadable";
    const fs::path outside = machine.root() / "outside.json";
    std::ofstream(outside, std::ios::binary) << kOutsideBytes;

    struct Taker {
        const char* name;
        std::function<void()> take;
        std::string left;  // what the taken name shows afterwards
    };
    const std::vector<Taker> takers = {
        {"a file", [&] { std::ofstream(to, std::ios::binary) << "earlier"; }, "earlier"},
        {"a link", [&] { fs::create_symlink(outside, to); }, "link to " + outside.string()},
    };
    for (const auto& [name, take, left] : takers) {
        SCOPED_TRACE(name);
        std::ofstream(from, std::ios::binary) << "damaged";
        ASSERT_TRUE(sim::clear_faults());
        sim::FaultSpec appears;
        appears.call = "MoveFileExW";
        appears.kind = sim::FaultKind::ChangeBefore;
        appears.key = to.string();
        ASSERT_TRUE(sim::add_change_hook(appears.nth(1), take));
        auto moved = move_file_no_replace_write_through(from, to);
        ASSERT_FALSE(moved);
        EXPECT_TRUE(is_already_exists(moved.failure())) << moved.error();
        EXPECT_EQ(read_text(from), "damaged");
        EXPECT_EQ(picture(folder).at(to.filename().string()), left);
        EXPECT_EQ(read_text(outside), kOutsideBytes);
        fs::remove(to);
    }
    ASSERT_TRUE(sim::clear_faults());
    ASSERT_TRUE(move_file_no_replace_write_through(from, to));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_text(to), "damaged");
}

// The known folders themselves: each one (or the AppData folder above two of
// them) turned into a link, and Downloads redirected by the shell's settings
// to folders this user may or may not write, or to a link. Every write below
// the folder is refused unless the user could make it there; what the link
// points at stays empty.
constexpr const char* kUserShellFolders = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr const char* kDownloadsValue = "{374DE290-123F-4565-9164-39C4925E467B}";

void redirect_downloads(const std::string& windows_text) {
    ASSERT_TRUE(registry_set_value(RegistryHive::CurrentUser, kUserShellFolders, kDownloadsValue,
                                   RegistryValue::expand_sz(windows_text)));
}

// The drive's root made as a data drive's often is: whoever is signed in may
// change everything on it, the root included.
void make_data_drive(const fs::path& root) {
    auto descriptor = parse_security_descriptor("D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)");
    ASSERT_TRUE(descriptor && descriptor->dacl);
    ASSERT_TRUE(set_named_security_info(root, kDaclSecurityInformation | kProtectedDaclSecurityInformation, nullptr,
                                        &*descriptor->dacl));
}

void replace_with_link(const fs::path& folder, const fs::path& target) {
    fs::remove_all(folder);
    fs::create_directory_symlink(target, folder);
}

TEST(KnownFolders, LinksAndRedirectionsOfTheFolderItself) {
    struct Case {
        const char* name;
        KnownFolder folder;
        // Changes the machine; `outside` is where a link points.
        std::function<void(const fs::path& root, const fs::path& outside)> arrange;
        const char* refusal;  // the words of the refusal; none: the writes land
        // The folder is missing: only the writes that make folders meet the
        // refusal, the others find nothing to write in.
        bool missing = false;
    };
    const auto profile = [](const fs::path& root) { return root / "Users" / "pyrrox"; };
    const std::vector<Case> cases = {
        {"Downloads is a link", KnownFolder::Downloads,
         [&](const fs::path& root, const fs::path& outside) { replace_with_link(profile(root) / "Downloads", outside); },
         " is a link"},
        {"Documents is a link", KnownFolder::Documents,
         [&](const fs::path& root, const fs::path& outside) { replace_with_link(profile(root) / "Documents", outside); },
         " is a link"},
        {"AppData\\Roaming is a link", KnownFolder::RoamingAppData,
         [&](const fs::path& root, const fs::path& outside) {
             replace_with_link(profile(root) / "AppData" / "Roaming", outside);
         },
         " is a link"},
        {"AppData above the local folder is a link", KnownFolder::LocalAppData,
         [&](const fs::path& root, const fs::path& outside) {
             fs::create_directories(outside / "Local");
             replace_with_link(profile(root) / "AppData", outside);
         },
         " is a link"},
        {"ProgramData is a link", KnownFolder::ProgramData,
         [](const fs::path& root, const fs::path& outside) { replace_with_link(root / "ProgramData", outside); },
         " is a link"},
        {"Downloads redirected to a folder the user may write", KnownFolder::Downloads,
         [](const fs::path& root, const fs::path&) {
             fs::create_directories(root / "drive_c" / "Redirected" / "Downloads");
             redirect_downloads("C:\\Redirected\\Downloads");
         },
         nullptr},
        // The machine's own folders, with the security Windows gives them.
        {"Downloads redirected to C:\\Windows", KnownFolder::Downloads,
         [](const fs::path&, const fs::path&) { redirect_downloads("C:\\Windows"); },
         " does not let this user create files there without elevation"},
        {"Downloads redirected to a missing folder in C:\\Windows", KnownFolder::Downloads,
         [](const fs::path&, const fs::path&) { redirect_downloads("C:\\Windows\\Downloads"); },
         " does not let this user create files there without elevation", true},
        {"Downloads redirected to C:\\Program Files", KnownFolder::Downloads,
         [](const fs::path&, const fs::path&) { redirect_downloads("C:\\Program Files"); },
         " does not let this user create files there without elevation"},
        {"Downloads redirected to the drive root C:\\, where users make folders but no files", KnownFolder::Downloads,
         [](const fs::path&, const fs::path&) { redirect_downloads("C:\\"); },
         " does not let this user create files there without elevation"},
        {"Downloads redirected to another account's Downloads", KnownFolder::Downloads,
         [](const fs::path&, const fs::path&) { redirect_downloads("%USERPROFILE%\\..\\other\\Downloads"); },
         " does not let this user create files there without elevation"},
        {"the roaming folder redirected to another account's", KnownFolder::RoamingAppData,
         [](const fs::path&, const fs::path&) {
             ASSERT_TRUE(registry_set_value(RegistryHive::CurrentUser, kUserShellFolders, "AppData",
                                            RegistryValue::expand_sz("%USERPROFILE%\\..\\other\\AppData\\Roaming")));
         },
         " does not let this user create files there without elevation"},
        {"Downloads redirected to C:\\ProgramData, where users make files and folders", KnownFolder::Downloads,
         [](const fs::path&, const fs::path&) { redirect_downloads("C:\\ProgramData"); }, nullptr},
        {"Downloads redirected to a data drive's root with a link at the report folder", KnownFolder::Downloads,
         [](const fs::path& root, const fs::path& outside) {
             make_data_drive(root / "drive_c");
             fs::create_directory_symlink(outside, root / "drive_c" / "Pyrrox-Diagnostics");
             redirect_downloads("C:\\");
         },
         " is a link"},
        {"Downloads redirected to a link", KnownFolder::Downloads,
         [](const fs::path& root, const fs::path& outside) {
             fs::create_directories(root / "drive_c" / "Redirected");
             fs::create_directory_symlink(outside, root / "drive_c" / "Redirected" / "Downloads");
             redirect_downloads("C:\\Redirected\\Downloads");
         },
         " is a link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempMachine machine;
        const fs::path outside = machine.root() / "outside";
        fs::create_directories(outside);
        c.arrange(machine.root(), outside);
        const auto outside_before = picture(outside);
        auto known = known_folder_path(c.folder);
        ASSERT_TRUE(known) << known.error();
        const fs::path folder = *known / "Pyrrox-Diagnostics";
        const auto before = fs::exists(*known) ? picture(*known) : std::map<std::string, std::string>{};

        struct Write {
            const char* name;
            bool makes_folders;
            std::function<Result<void>()> call;
        };
        const std::vector<Write> writes = {
            {"folder", true, [&] { return platform::create_directories(folder); }},
            {"atomic write", true, [&] { return write_file_atomically(folder / "report.txt", "report"); }},
            {"overwrite", false, [&]() -> Result<void> {
                 auto file = open_for_overwrite(folder / "report.jsonl");
                 if (!file) return file.failure();
                 return write_all(*file, "{}\n");
             }},
            {"lock file", false, [&]() -> Result<void> {
                 auto file = open_lock_file(folder / ".lock");
                 if (!file) return file.failure();
                 return success();
             }},
            {"delete", false, [&] { return remove_file(folder / "report.txt"); }},
        };
        for (const auto& write : writes) {
            SCOPED_TRACE(write.name);
            auto written = write.call();
            if (!c.refusal) {
                EXPECT_TRUE(written) << written.error();
                continue;
            }
            ASSERT_FALSE(written);
            if (c.missing && !write.makes_folders) {
                EXPECT_TRUE(is_not_found(written.failure())) << written.error();
                continue;
            }
            EXPECT_EQ(written.code().common(), Errc::access_denied) << written.error();
            EXPECT_NE(written.error().find(c.refusal), std::string::npos) << written.error();
        }
        EXPECT_EQ(picture(outside), outside_before) << "nothing is written where the link points";
        if (c.refusal) {
            const auto after = fs::exists(*known) ? picture(*known) : std::map<std::string, std::string>{};
            EXPECT_EQ(after, before) << "nothing is written in the refused folder";
        } else {
            EXPECT_EQ(picture(*known), (std::map<std::string, std::string>{{"Pyrrox-Diagnostics", "folder"},
                                                                          {"Pyrrox-Diagnostics/.lock", ""},
                                                                          {"Pyrrox-Diagnostics/report.jsonl", "{}\n"}}));
        }
    }
}

// A known folder redirected to a drive's root is walked from the root itself:
// below C:\ (a data drive's, which lets the user write) and below Z:\ (the
// whole of the Linux side, so the planted things go in a folder of the test's
// own there), a link, a pipe and a second name of an outside file are refused
// like anywhere else below the user's folders, and the outside file stays as
// it was.
TEST(KnownFolders, ADriveRootIsTheWalksAnchor) {
    for (const char* drive : {"C:\\", "Z:\\"}) {
        SCOPED_TRACE(drive);
        testing::TempMachine machine;
        testing::TempDir place;
        const fs::path outside = machine.root() / "outside";
        fs::create_directories(outside);
        std::ofstream(outside / "target.json", std::ios::binary) << kOutsideBytes;
        const bool on_c = std::string(drive) == "C:\\";
        if (on_c) make_data_drive(machine.root() / "drive_c");
        redirect_downloads(drive);
        auto known = known_folder_path(KnownFolder::Downloads);
        ASSERT_TRUE(known) << known.error();
        EXPECT_EQ(*known, on_c ? machine.root() / "drive_c" : fs::path("/"));
        const fs::path spot = (on_c ? machine.root() / "drive_c" : place.path()) / "Pyrrox-Diagnostics";

        // The report folder a link: nothing is made, listed, written or deleted through it.
        fs::create_directory_symlink(outside, spot);
        const auto outside_before = picture(outside);
        const std::vector<std::pair<const char*, std::function<Result<void>()>>> through_link = {
            {"folder", [&] { return platform::create_directories(spot / "sub"); }},
            {"atomic write", [&] { return write_file_atomically(spot / "report.txt", "report"); }},
            {"overwrite", [&]() -> Result<void> {
                 auto file = open_for_overwrite(spot / "target.json");
                 if (!file) return file.failure();
                 return write_all(*file, "{}\n");
             }},
            {"listing", [&]() -> Result<void> {
                 auto listed = list_directory(spot);
                 if (!listed) return listed.failure();
                 return success();
             }},
            {"delete", [&] { return remove_file(spot / "target.json"); }},
            {"read", [&]() -> Result<void> {
                 auto read = read_file(spot / "target.json");
                 if (!read) return read.failure();
                 return success();
             }},
        };
        for (const auto& [name, call] : through_link) {
            SCOPED_TRACE(name);
            auto done = call();
            ASSERT_FALSE(done);
            EXPECT_NE(done.error().find(" is a link"), std::string::npos) << done.error();
        }
        EXPECT_EQ(picture(outside), outside_before);

        // A pipe and a second name of the outside file in a real report folder.
        fs::remove(spot);
        fs::create_directories(spot);
        ASSERT_EQ(::mkfifo((spot / "report.jsonl").c_str(), 0600), 0);
        fs::create_hard_link(outside / "target.json", spot / "report.txt");
        for (const char* planted : {"report.jsonl", "report.txt"}) {
            SCOPED_TRACE(planted);
            auto read = read_file(spot / planted);
            ASSERT_FALSE(read);
            EXPECT_TRUE(is_refused_file(read.failure())) << read.error();
            auto overwritten = open_for_overwrite(spot / planted);
            ASSERT_FALSE(overwritten);
            EXPECT_TRUE(is_refused_file(overwritten.failure())) << overwritten.error();
        }
        EXPECT_EQ(read_text(outside / "target.json"), kOutsideBytes);
        fs::remove_all(spot);
    }
}

// Outside the user's folders the calls are the plain ones: a link there is followed.
TEST(UserFolderFiles, PathsElsewhereKeepThePlainCalls) {
    testing::TempMachine machine;
    const fs::path elsewhere = machine.root() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "target.json", std::ios::binary) << "{}";
    fs::create_symlink(elsewhere / "target.json", elsewhere / "link.json");
    auto read = record_file::read_file_capped(elsewhere / "link.json", kCap);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->value_or(""), "{}");
}

}  // namespace
}  // namespace pyrrox::platform
