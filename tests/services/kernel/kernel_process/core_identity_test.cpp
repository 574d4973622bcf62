// The checks that a receipt's kernel is still the same process, and the two
// digests a receipt carries: file digests read in chunks (empty, chunk-sized,
// large, missing, failing part-way) and the executable path's identity hash.
#include "services/kernel/kernel_process/core_identity.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "platform/sim/faults.h"
#include "support/running_copy.h"
#include "support/sim_network.h"
#include "support/temp_machine.h"
#include "vocabulary/program_rules_code.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;
namespace code = program_rules_code;
using platform::sim::FaultKind;

// Repeatable bytes; the i / 7 part keeps them from simply repeating every 256 bytes. For i = 7 the
// sum is 917 + 1 = 918, and its low byte is 150.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// test reads it.
void spill(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(FileDigest, WholeFileInChunks) {
    testing::TempMachine machine;
    // Sizes around the chunk limit: nothing, less than a chunk, exactly one, one byte over,
    // several with a partial last one, and 5 MiB.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kFileDigestChunkBytes, kFileDigestChunkBytes + 1,
                             3 * kFileDigestChunkBytes + 4097, std::size_t{5} << 20}) {
        const fs::path file = machine.root() / "data" / ("file-" + std::to_string(size));
        const std::string bytes = pattern(size);
        spill(file, bytes);
        auto digest = hash_file_sha256(file);
        ASSERT_TRUE(digest) << size << ": " << digest.error();
        EXPECT_EQ(*digest, sha256_hex(bytes)) << size;
    }
    // The empty file is also held against a fixed text, since comparing with sha256_hex alone
    // would miss an error both share.
    EXPECT_EQ(*hash_file_sha256(machine.root() / "data" / "file-0"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FileDigest, UnreadableFilesGiveTheEvidenceCode) {
    testing::TempMachine machine;
    auto missing = hash_file_sha256(machine.root() / "absent.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.code(), code::evidence_read_failed);

    // A folder gives the same code as a missing file, so callers cannot tell the two apart by it.
    auto folder = hash_file_sha256(machine.root());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.code(), code::evidence_read_failed);

    // A read that fails after the first chunk fails the whole digest (the
    // machine's faults reach files below its top folder).
    const fs::path file = machine.root() / "data" / "large.bin";
    spill(file, pattern(3 * kFileDigestChunkBytes));
    // The file spans three chunks and the fault hits the second ReadFile on it, so a digest of the
    // first chunk alone must not come back.
    testing::inject_fault(testing::fault("ReadFile", FaultKind::Fail, 23, file.string()).nth(2));
    auto broken = hash_file_sha256(file);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.code(), code::evidence_read_failed);
    EXPECT_EQ(broken.error(), "program_rules_evidence_read_failed") << "the cause is not kept";
}

TEST(FileDigest, OpenFileDigestStopsAtItsLimit) {
    testing::TempMachine machine;
    const fs::path file = machine.root() / "data" / "kernel.bin";
    spill(file, pattern(kFileDigestChunkBytes + 10));
    // The limit is inclusive: a file of chunk + 10 bytes fits a limit of chunk + 10, but not one
    // of chunk + 9.
    for (auto [limit, fits] : {std::pair{kFileDigestChunkBytes + 10, true}, std::pair{kFileDigestChunkBytes + 9, false},
                               std::pair{std::size_t{100}, false}}) {
        // Opened anew for each limit, because a digest reads through the open file.
        auto open = platform::open_for_reading(file);
        ASSERT_TRUE(open);
        auto digest = sha256_of_open_file(*open, limit);
        // Going over the limit is no error: the call succeeds and the optional inside is empty.
        // Both levels have to be checked.
        ASSERT_TRUE(digest) << digest.error();
        EXPECT_EQ(digest->has_value(), fits) << limit;
    }
}

TEST(ExecutablePathHash, OneHashForEverySpellingOfAPath) {
    const std::string expected = sha256_hex(R"(c:\program files\pyrrox\binaries\sing-box.exe)");
    for (std::string_view spelling : {
             R"(C:\Program Files\Pyrrox\binaries\sing-box.exe)",
             R"(\\?\C:\PROGRAM FILES\Pyrrox\.\tools\..\binaries\SING-BOX.EXE)",
             "  C:/Program Files//Pyrrox/binaries/sing-box.exe ",
         }) {
        auto hash = hash_executable_path(spelling);
        ASSERT_TRUE(hash) << spelling << ": " << hash.error();
        EXPECT_EQ(*hash, expected) << spelling;
    }
    // Letters beyond ASCII are lower-cased too; bytes that are no UTF-8 read as U+FFFD.
    EXPECT_EQ(*hash_executable_path("C:\\\xC3\x9C\\App.exe"), sha256_hex("c:\\\xC3\xBC\\app.exe"));
    EXPECT_EQ(*hash_executable_path("C:\\a\xFF.exe"), sha256_hex("c:\\a\xEF\xBF\xBD.exe"));

    struct Refused {
        std::string_view path;
        ErrorCode code;
    };
    // A full path whose last part lacks ".exe" is a bad filename; a relative path or a bare drive
    // root is a bad path.
    for (const auto& c : {Refused{R"(C:\Pyrrox\binaries\sing-box)", code::invalid_filename},
                          Refused{R"(binaries\sing-box.exe)", code::invalid_path},
                          Refused{R"(C:\)", code::invalid_path}, Refused{R"(Z:\usr\bin\sleep)", code::invalid_filename}}) {
        auto hash = hash_executable_path(c.path);
        ASSERT_FALSE(hash) << c.path;
        EXPECT_EQ(hash.code(), c.code) << c.path;
    }
}

using testing::RunningCopy;

class ProcessIdentityCheck : public ::testing::Test {
protected:
    // Takes pid and creation time from the running process but the image path from the caller, so
    // a test can pair a real process with another path. The path must be one that hashes, as the
    // result is used unchecked.
    runtime_state::ProgramPolicyReceipt receipt_of(const RunningCopy& process, std::string_view image) {
        runtime_state::ProgramPolicyReceipt r;
        r.core_pid = process.pid();
        r.core_creation_time = std::to_string(process.creation_time());
        r.core_image_hash = *hash_executable_path(image);
        return r;
    }
    // Lies below drive_c, so the process's own path reads as C:\Pyrrox\binaries\sing-box.exe, the
    // path the receipts hash.
    fs::path kernel_path() const { return machine_.root() / "drive_c" / "Pyrrox" / "binaries" / "sing-box.exe"; }

    // Outlives the processes, which are locals of the test bodies, so its folders are still there
    // when they end.
    testing::TempMachine machine_;
};

TEST_F(ProcessIdentityCheck, SameProcessChangedProcessAndEndedProcess) {
    RunningCopy kernel(kernel_path());
    const auto receipt = receipt_of(kernel, R"(C:\Pyrrox\binaries\sing-box.exe)");
    auto same = verify_process_identity(receipt);
    ASSERT_TRUE(same) << same.error();
    EXPECT_TRUE(*same);

    // The pid taken by a later process (another creation time), or by another image.
    auto later = receipt;
    later.core_creation_time = std::to_string(kernel.creation_time() + 1);
    auto other_image = receipt;
    other_image.core_image_hash = *hash_executable_path(R"(C:\Pyrrox\binaries\xray.exe)");
    // The creation time compared as text: no leading zero is the same time.
    auto padded = receipt;
    padded.core_creation_time = "0" + receipt.core_creation_time;
    // Each copy differs from the matching receipt in one field only, so each field is shown to
    // count. A mismatch is a successful answer of false, not an error.
    for (const auto* changed : {&later, &other_image, &padded}) {
        auto verdict = verify_process_identity(*changed);
        ASSERT_TRUE(verdict) << verdict.error();
        EXPECT_FALSE(*verdict);
    }

    // The receipt that matched above now gives false: an ended process is an answer as well, not a
    // failed check.
    kernel.stop();
    auto ended = verify_process_identity(receipt);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_FALSE(*ended);
}

TEST_F(ProcessIdentityCheck, UnreadableIdentityIsAnError) {
    // A process outside drive C: runs from Z:\usr\bin\sleep: no executable's path.
    RunningCopy outside(machine_.root() / "sleep-copy");
    auto receipt = receipt_of(outside, R"(C:\Pyrrox\binaries\sing-box.exe)");
    // The receipt's pid is running, but its path has no ".exe", so the hashing error comes through
    // instead of a verdict.
    auto not_a_program = verify_process_identity(receipt);
    ASSERT_FALSE(not_a_program);
    EXPECT_EQ(not_a_program.code(), code::invalid_filename);

    RunningCopy kernel(kernel_path());
    receipt = receipt_of(kernel, R"(C:\Pyrrox\binaries\sing-box.exe)");
    // The fault is bound to this pid. Being denied access says nothing about whether the process
    // is still the same, so it must come back as an error and not as false.
    testing::inject_fault(testing::fault("OpenProcess", FaultKind::Fail, 5, std::to_string(receipt.core_pid)));
    auto denied = verify_process_identity(receipt);
    ASSERT_FALSE(denied);
    EXPECT_NE(denied.error().find("running process identity unavailable"), std::string::npos) << denied.error();
}

}  // namespace
}  // namespace pyrrox::kernel_process
