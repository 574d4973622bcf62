// Finding the kernel, its digest check, and the check run, with a small fake
// kernel (tests/helpers/fake_kernel.cpp) for what the built stand-in cannot
// show: exit codes, standard error, a crash, a run that never ends.
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "platform/child_process.h"
#include "platform/process.h"
#include "services/kernel/kernel_process/kernel_binary.h"
#include "services/kernel/kernel_process/kernel_check.h"
#include "services/kernel/kernel_process/kernel_digest.h"
#include "support/fake_time.h"
#include "support/processes.h"
#include "support/temp_machine.h"
#include "support/build_paths.h"

namespace pyrrox::kernel_process {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TempMachine;

// Creates the parent folders first, since an output stream does not make them and its failure
// would go unnoticed here. Existing text is replaced, and the temporary stream is flushed and
// closed when the statement ends, so the file can be read or hashed at once.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string rather than an error, so failure messages
// can print the marker even when the kernel left none.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The digest goes between the quotes unescaped, so it must hold no quote or backslash if the
// result is to stay valid JSON.
std::string manifest_with(const std::string& digest) {
    return R"({"version":"1.14.0","assets":{"x86_64-pc-windows-msvc":{"sha256":")" + digest + R"("}}})";
}

// An installation folder whose binaries/sing-box.exe is the fake kernel, with
// a manifest that names its digest.
struct FakeInstallation {
    // The paths below are built from earlier members, and members are initialized in declaration
    // order: dir must come before root, and root before kernel and manifest. The configuration
    // lies in dir but outside root, apart from the installation.
    TempMachine machine;
    TempDir dir;
    fs::path root = dir.path() / "app";
    fs::path kernel = root / "binaries" / "sing-box.exe";
    fs::path manifest = root / "binaries" / "sing-box-version.json";
    fs::path config = dir.path() / "config.json";

    FakeInstallation() {
        fs::create_directories(kernel.parent_path());
        fs::copy_file(testing::helper_executable("fake_kernel"), kernel);
        // The digest is taken from the copy just made, so an untouched installation passes the
        // check. A test that alters the kernel or the manifest after this breaks the match.
        write(manifest, manifest_with(sha256_hex(read(kernel))));
    }
    // The configuration file is the fake kernel's script: "exit 3" makes the check run end with
    // code 3. Each call overwrites the script, but a marker left by an earlier call stays.
    Result<void> validate(const std::string& behaviour) {
        write(config, behaviour + "\n");
        return validate_kernel_config(config, root);
    }
    // For config.json this is config.json.ran beside it. The fake kernel leaves it when it runs,
    // so its absence is how tests tell that nothing was started.
    fs::path marker() const { return fs::path(config.string() + ".ran"); }
    std::map<std::string, std::string> seen() const {
        std::map<std::string, std::string> values;
        std::ifstream in(marker());
        // Splits at the first '=', so a value may itself contain one. A line without '=' becomes
        // both key and value, because npos + 1 wraps to 0. With no marker the map stays empty.
        for (std::string line; std::getline(in, line);) values[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        return values;
    }
};

TEST(ResolveKernelBinary, OnlyTheGivenFolderIsSearchedBinariesFirst) {
    TempDir dir;
    const fs::path app = dir.path() / "app";
    fs::create_directories(app);
    // A copy in the parent's binaries folder and one in the working directory never count.
    write(dir.path() / "binaries" / "sing-box.exe", "planted");
    write(dir.path() / "sing-box.exe", "planted");
    // Makes the folder with the planted copies the working directory, so a lookup by relative path
    // would find one and fail the expectations below.
    fs::current_path(dir.path());
    // With no kernel in either place the answer is still the path in binaries, so a returned path
    // does not mean that the file exists.
    EXPECT_EQ(resolve_kernel_binary(app), app / "binaries" / "sing-box.exe");
    EXPECT_FALSE(fs::exists(app / "binaries" / "sing-box.exe"));

    write(app / "sing-box.exe", "beside");
    EXPECT_EQ(resolve_kernel_binary(app), app / "sing-box.exe");
    // Both copies now exist, and the one in binaries wins over the one beside it although it was
    // written later.
    write(app / "binaries" / "sing-box.exe", "in binaries");
    EXPECT_EQ(resolve_kernel_binary(app), app / "binaries" / "sing-box.exe");
}

TEST(ResolveKernelBinary, WithoutAFolderOnlyTheExecutablesOwnFolderCounts) {
    // This test runs from build/tests; build/binaries holds the built kernel,
    // which is the parent folder's copy and must not be taken.
    TempDir cwd;
    write(cwd.path() / "binaries" / "sing-box.exe", "planted");
    write(cwd.path() / "sing-box.exe", "planted");
    fs::current_path(cwd.path());
    const fs::path own = platform::current_executable_path()->parent_path();
    // Without a copy in the parent's binaries folder, the next expectation could not show that
    // such a copy is passed over.
    ASSERT_TRUE(fs::exists(own.parent_path() / "binaries" / "sing-box.exe"));
    EXPECT_EQ(resolve_kernel_binary(std::nullopt), own / "binaries" / "sing-box.exe");
}

TEST(KernelBinaryTexts, ParentFolderAndExitStatus) {
    EXPECT_EQ(*kernel_binary_parent_dir("/opt/pyrrox/binaries/sing-box.exe"), fs::path("/opt/pyrrox/binaries"));
    // A bare file name has an empty parent path in std::filesystem. That is reported as an error
    // instead of being handed on as a folder, and an empty path is treated the same way.
    EXPECT_EQ(kernel_binary_parent_dir("sing-box.exe").error(), "sing-box binary parent directory unavailable");
    EXPECT_EQ(kernel_binary_parent_dir("").error(), "sing-box binary parent directory unavailable");
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    // The largest code printed in decimal. From 0x80000000 on, with the top bit set, the text
    // turns to hexadecimal, the usual form of Windows crash codes.
    EXPECT_EQ(exit_status_text(0x7FFFFFFF), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text(0xC0000005), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text(0x80000000), "exit code: 0x80000000");
}

TEST(KernelVersionManifest, ExpectedDigestFollowsTheTargetThenTheTopLevel) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // A string digest under the exact target key wins, giving "aa". A key in other letter case, a
    // digest that is a number, or assets that are not an object all fall through to the top level,
    // giving "bb".
    const Case cases[] = {
        {R"({"version":"1","assets":{"x86_64-pc-windows-msvc":{"sha256":"aa"}},"sha256":"bb"})", "aa"},
        {R"({"version":"1","assets":{"X86_64-PC-WINDOWS-MSVC":{"sha256":"aa"}},"sha256":"bb"})", "bb"},
        {R"({"version":"1","assets":{"x86_64-pc-windows-msvc":{"sha256":5}},"sha256":"bb"})", "bb"},
        {R"({"version":"1","assets":[],"sha256":"bb"})", "bb"},
        // A blank per-target digest does not fall back to the top level.
        {R"({"version":"1","assets":{"x86_64-pc-windows-msvc":{"sha256":"  "}},"sha256":"bb"})", std::nullopt},
        {R"({"version":"1","sha256":null})", std::nullopt},
        {R"({"version":"1","other":true})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto manifest = KernelVersionManifest::parse(c.text);
        ASSERT_TRUE(manifest) << c.text << ": " << manifest.error();
        EXPECT_EQ(manifest->expected_digest(), c.expected) << c.text;
    }
    EXPECT_FALSE(KernelVersionManifest::parse(R"({"sha256":"aa"})"));  // no version
    // A wrong type at the top level fails the whole parse, whereas the number under the target key
    // above was merely passed over.
    EXPECT_FALSE(KernelVersionManifest::parse(R"({"version":"1","sha256":7})"));
    EXPECT_NE(KernelVersionManifest::parse("{").error().find("line 1 column 1"), std::string::npos);

    // Letter case of the hexadecimal digits does not matter, but every character counts: a
    // trailing space or one changed digit is a mismatch.
    EXPECT_TRUE(kernel_digest_matches("ABCdef", "abcdef"));
    EXPECT_FALSE(kernel_digest_matches("abcdef ", "abcdef"));  // compared as written, untrimmed
    EXPECT_FALSE(kernel_digest_matches("abcde0", "abcdef"));
}

TEST(ValidateKernelConfig, CheckRunsInTheKernelsFolderWithStandardInputOnTheNullDevice) {
    FakeInstallation fake;
    ASSERT_TRUE(fake.validate("exit 0")) << read(fake.marker());
    auto seen = fake.seen();
    EXPECT_EQ(fs::path(seen["cwd"]), fake.kernel.parent_path());
    // Reading the null device gives end of file at once, so a kernel that reads its standard input
    // cannot wait on the input of the calling process.
    EXPECT_EQ(seen["stdin"], "/dev/null");
}

TEST(ValidateKernelConfig, FailuresCarryTheStatusAndTheTrimmedStandardError) {
    FakeInstallation fake;
    // The doubled backslashes keep each script on one line, with \n as two characters in the file.
    // Standard error that is blank after trimming adds nothing after the status, not even the
    // colon; otherwise the trimmed text follows ": ".
    const std::pair<std::string, std::string> cases[] = {
        {"exit 3", "sing-box config validation failed with status exit code: 3"},
        {"stderr  \\n \\n", "sing-box config validation failed with status exit code: 1"},
        {"stderr \\n  FATAL decode config: bad\\n", "sing-box config validation failed with status exit code: 1: FATAL decode config: bad"},
        {"crash", "sing-box config validation failed with status exit code: 0xc0000005"},
    };
    for (const auto& [behaviour, text] : cases) {
        auto result = fake.validate(behaviour);
        ASSERT_FALSE(result) << behaviour;
        EXPECT_EQ(result.error(), text);
    }
}

TEST(ValidateKernelConfig, AFloodOfStandardErrorNeitherBlocksTheRunNorGrowsWithoutLimit) {
    FakeInstallation fake;
    // A child blocks once its standard error pipe is full, so the check has to keep reading even
    // after it has kept as much text as it wants. Otherwise this run would never reach its exit.
    auto result = fake.validate("flood 1048576");
    ASSERT_FALSE(result);
    const std::string prefix = "sing-box config validation failed with status exit code: 2: ";
    ASSERT_EQ(result.error().substr(0, prefix.size()), prefix);
    // Exact equality shows that the text was cut at the limit, not that it merely stayed below it.
    EXPECT_EQ(result.error().size(), prefix.size() + kKernelCheckErrorLimit);
}

TEST(ValidateKernelConfig, AMissingKernelFailsAndNothingRuns) {
    FakeInstallation fake;
    // The manifest is still there, so a missing kernel gets its own message rather than a digest
    // refusal.
    fs::remove(fake.kernel);
    auto result = fake.validate("exit 0");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sing-box binary is missing");
}

TEST(ValidateKernelConfig, ADigestRefusalRunsNothing) {
    // Has the length of a real SHA-256 in hexadecimal, so the refusal comes from the comparison
    // and not from the shape of the text.
    const std::string other = std::string(64, 'a');
    struct Case {
        std::string name;
        std::function<void(FakeInstallation&)> spoil;
        std::string refusal;
    };
    // Two kinds of refusal: a mismatch when there was a digest to compare, and "cannot be checked"
    // when none could be had. The huge manifest is well-formed JSON, yet it falls in the second
    // group.
    const Case cases[] = {
        {"mismatch", [&](FakeInstallation& f) { write(f.manifest, manifest_with(other)); },
         "sing-box binary digest mismatch: "},
        {"kernel changed", [&](FakeInstallation& f) { std::ofstream(f.kernel, std::ios::app) << "x"; },
         "sing-box binary digest mismatch: "},
        {"no manifest", [&](FakeInstallation& f) { fs::remove(f.manifest); },
         "sing-box binary digest cannot be checked: "},
        {"bad manifest", [&](FakeInstallation& f) { write(f.manifest, "{\"version\":"); },
         "sing-box binary digest cannot be checked: "},
        {"no digest", [&](FakeInstallation& f) { write(f.manifest, R"({"version":"1.14.0","sha256":null})"); },
         "sing-box binary digest cannot be checked: "},
        {"huge manifest", [&](FakeInstallation& f) { write(f.manifest, manifest_with(std::string(70000, 'a'))); },
         "sing-box binary digest cannot be checked: "},
    };
    for (const auto& c : cases) {
        // A fresh installation for each case, since the damage is lasting and a marker from one
        // case would spoil the check for its absence in the next.
        FakeInstallation fake;
        c.spoil(fake);
        auto result = fake.validate("exit 0");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().substr(0, c.refusal.size()), c.refusal) << c.name << ": " << result.error();
        EXPECT_FALSE(fs::exists(fake.marker())) << c.name << ": the kernel ran";
    }
}

TEST(VerifiedKernelBinary, TheFileThatWasHashedRunsEvenWhenItsNameIsReplaced) {
    FakeInstallation fake;
    // The result keeps the hashed file open. It must outlive the start below, because the request
    // only points at that file.
    auto verified = open_verified_kernel_binary(fake.kernel, fake.root);
    ASSERT_TRUE(verified) << verified.error();
    // Between the check and the start the name is made to lead to another program.
    fs::remove(fake.kernel);
    // The old name was removed first, so this creates a new file instead of overwriting the one
    // held open. The exit codes tell the two apart: 42 for this script, 7 for the hashed kernel.
    write(fake.kernel, "#!/bin/sh\nexit 42\n");
    // A newly written file is not executable. Without this, a start by name would fail outright
    // instead of showing itself through exit code 42.
    fs::permissions(fake.kernel, fs::perms::owner_all);

    write(fake.config, "exit 7\n");
    platform::LaunchRequest request;
    request.executable = fake.kernel;
    request.image = &verified->file;
    request.arguments = {"check", "-c", fake.config.string()};
    auto child = platform::ChildProcess::start(request);
    ASSERT_TRUE(child) << child.error();
    auto code = child->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 7u) << read(fake.marker());
    EXPECT_TRUE(fs::exists(fake.marker()));
}

TEST(ValidateKernelConfig, ARunThatDoesNotEndIsStoppedAfterThirtySeconds) {
    FakeInstallation fake;
    testing::FakeTime time;
    // Fake time runs only once the fake kernel is really running.
    time.on_sleep = [&](auto) { testing::wait_until([&] { return !fake.seen()["stdin"].empty(); }); };
    write(fake.config, "hang\n");
    // One object serves as both time arguments, so the sleeps of the wait also move the clock that
    // its deadline is measured on. The thirty seconds pass without a real wait.
    auto result = validate_kernel_config(fake.config, fake.root, time, time);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "sing-box config validation timed out after 30000 ms");
    EXPECT_EQ(time.elapsed(), std::chrono::milliseconds(30000));
    // It was ended and collected: its pid names no process any more.
    const std::string pid = fake.seen()["pid"];
    // An ended child keeps its pid until its parent collects it, so a failed lookup shows that the
    // run was both stopped and waited for.
    EXPECT_FALSE(platform::process_creation_time(static_cast<std::uint32_t>(std::stoul(pid))));
}

TEST(ValidateKernelConfig, TheBuiltKernelChecksAgainstTheDigestTheBuildWrote) {
    TempMachine machine;
    TempDir dir;
    // The build folder serves as the installation. Its kernel must match the manifest beside it,
    // or both runs below would end in a digest refusal before any configuration is read.
    const fs::path root = testing::build_dir();
    write(dir.path() / "good.json", "{}");
    write(dir.path() / "bad.json", R"({"bogus":1})");
    auto good = validate_kernel_config(dir.path() / "good.json", root);
    EXPECT_TRUE(good) << good.error();
    auto bad = validate_kernel_config(dir.path() / "bad.json", root);
    ASSERT_FALSE(bad);
    // The kernel's coloured level word reads as its word.
    EXPECT_EQ(bad.error(), "sing-box config validation failed with status exit code: 1: FATAL[0000] decode config at " +
                               (dir.path() / "bad.json").string() + ": json: unknown field \"bogus\"");
}

}  // namespace
}  // namespace pyrrox::kernel_process
