// The security posture over a temporary installation folder: the findings in
// collection order, the manifest's digest rules, the deadline and the worker
// limit, and the kernel digest cache shared by concurrent validations.
#include "services/kernel/security_posture/security_posture.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/sha256.h"
#include "services/kernel/security_posture/kernel_validation.h"
#include "support/posture_installation.h"
#include "support/temp_machine.h"

namespace pyrrox::security_posture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::PostureInstallation;
using testing::kPostureKernelBytes;
using testing::manifest_with_target_digest;
using testing::write_posture_file;

// Keeps the order of the findings, so comparing codes also checks the order of collection.
std::vector<std::string> codes_of(const SecurityPosture& posture) {
    std::vector<std::string> codes;
    for (const auto& finding : posture.findings) codes.push_back(finding.code);
    return codes;
}

// A hook the digest's leader calls; it counts, and holds the leader while closed.
struct HashGate {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts the digests that were really started. It never goes down, so waiting for "at least" a
    // count cannot miss a moment; the mutex guards it and the flag below.
    int entered = 0;
    // Open from the start, so a gate that is installed but never closed just counts.
    bool open = true;

    // The hook keeps a pointer to this gate, so a worker must have left the hook before the gate
    // goes out of scope; the tests join their threads or wait for the worker count to reach zero
    // first.
    void install() {
        set_kernel_hash_hook([this](const platform::Path&) {
            std::unique_lock lock(mutex);
            ++entered;
            // Announces the arrival before blocking, so wait_entered can return while the leader
            // is still held. The wait below lets go of the mutex, which lets other threads enter
            // or release the gate.
            changed.notify_all();
            changed.wait(lock, [&] { return open; });
        });
    }
    // Call this before a validation starts; a leader that is already past the gate is not held any
    // more.
    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            // The lock ends before the notification, so a woken thread can take the mutex at once.
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    bool wait_entered(int count) {
        std::unique_lock lock(mutex);
        // Gives up after ten seconds and returns false, so a worker that never arrives fails the
        // test and does not hang it.
        return changed.wait_for(lock, 10s, [&] { return entered >= count; });
    }
    int count() {
        std::lock_guard lock(mutex);
        return entered;
    }
};

// The digest cache and the hook belong to the process and not to an object, so they are reset
// around each test; otherwise a cached digest or an old hook would change the hash counts of the
// next one.
class SecurityPostureTest : public ::testing::Test {
protected:
    void SetUp() override { clear_kernel_hash_cache(); }
    void TearDown() override {
        // Takes the hook away because it refers to locals of the test body, which are gone by now.
        set_kernel_hash_hook(nullptr);
        clear_kernel_hash_cache();
    }
    testing::TempMachine machine;
    PostureInstallation install;
};

TEST_F(SecurityPostureTest, CompleteInstallationIsNotBlockedAndAnswersInItsKeyOrder) {
    auto posture = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
    ASSERT_TRUE(posture) << posture.error();
    EXPECT_TRUE(posture->checked);
    EXPECT_FALSE(posture->blocked);
    EXPECT_TRUE(posture->findings.empty());
    // Accepts UTC written as "+00:00" with a fraction of zero, three, six or nine digits.
    EXPECT_TRUE(std::regex_match(posture->checked_at,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << posture->checked_at;
    // Builds the expected text around the reported time, which cannot be known beforehand, so the
    // order of the keys can be compared exactly.
    EXPECT_EQ(posture->serialize(),
              R"({"checked":true,"blocked":false,"findings":[],"checkedAt":")" + posture->checked_at + R"("})");
    EXPECT_TRUE(require_security_posture(install.base(), kPostureDeadline));
}

struct MissingCase {
    std::string name;
    std::vector<std::string> removed;  // under binaries/
    std::vector<std::string> codes;
};

// The order of the findings follows the validation and not the order of removal: "kernel and
// licence" removes the licence first and still expects the kernel's finding first. Removing
// several files gives one finding for each, so the check does not stop at the first.
TEST_F(SecurityPostureTest, EachMissingFileIsAFindingInCollectionOrder) {
    const std::vector<MissingCase> cases = {
        {"kernel", {"sing-box.exe"}, {"missing-kernel-binary"}},
        {"licence", {"sing-box-LICENSE"}, {"missing-sing-box-license"}},
        {"rule-set manifest", {"sing-box-rule-set-version.json"}, {"missing-sing-box-rule-set-manifest"}},
        {"rule sets", {"sing-box-rule-set"}, {"missing-sing-box-rule-set"}},
        {"routing rules", {"routing-rules.json"}, {"missing-routing-rules"}},
        {"version manifest", {"sing-box-version.json"}, {"missing-sing-box-version-manifest"}},
        {"kernel and licence",
         {"sing-box-LICENSE", "sing-box.exe"},
         {"missing-kernel-binary", "missing-sing-box-license"}},
        {"all",
         {"sing-box.exe", "sing-box-LICENSE", "sing-box-rule-set-version.json", "sing-box-rule-set",
          "routing-rules.json", "sing-box-version.json"},
         {"missing-kernel-binary", "missing-sing-box-license", "missing-sing-box-rule-set-manifest",
          "missing-sing-box-rule-set", "missing-routing-rules", "missing-sing-box-version-manifest"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostureInstallation fresh;
        // remove_all handles plain files and the rule-set folder with its contents alike.
        for (const auto& name : c.removed) fs::remove_all(fresh.binaries() / name);
        auto posture = validate_security_posture_with_deadline(fresh.base(), kPostureDeadline);
        ASSERT_TRUE(posture) << posture.error();
        EXPECT_TRUE(posture->blocked);
        EXPECT_EQ(codes_of(*posture), c.codes);
        for (const auto& finding : posture->findings) EXPECT_EQ(severity_name(finding.severity), "high");
        auto gate = require_security_posture(fresh.base(), kPostureDeadline);
        ASSERT_FALSE(gate);
        // The gate reduces a blocked posture to one fixed text; the separate codes are found only
        // through the validation itself.
        EXPECT_EQ(gate.error(), kPostureBlocked);
    }
    PostureInstallation no_license;
    fs::remove(no_license.binaries() / "sing-box-LICENSE");
    auto posture = validate_security_posture_with_deadline(no_license.base(), kPostureDeadline);
    ASSERT_TRUE(posture);
    // With a single finding the whole text can be compared, which fixes the key order inside a
    // finding as well and shows that the detail is the path that was looked for.
    EXPECT_EQ(posture->serialize(),
              R"({"checked":true,"blocked":true,"findings":[{"code":"missing-sing-box-license","severity":"high",)"
              R"("detail":")" + (no_license.binaries() / "sing-box-LICENSE").string() +
                  R"("}],"checkedAt":")" + posture->checked_at + R"("})");
    auto value = posture->to_value();
    EXPECT_EQ(value["findings"][0]["detail"], (no_license.binaries() / "sing-box-LICENSE").string());
    EXPECT_EQ(value["blocked"], true);
}

TEST_F(SecurityPostureTest, ResourceFilesAreLookedForInTheBaseWithoutBinariesAndInAPlainFileNamedSo) {
    // Without "binaries" the base itself is the resource folder.
    testing::TempDir flat;
    // Copies the contents of "binaries" straight into another folder. The copy is recursive
    // because the rule sets are a folder.
    for (const auto& entry : fs::directory_iterator(install.binaries())) {
        fs::copy(entry.path(), flat.path() / entry.path().filename(), fs::copy_options::recursive);
    }
    auto flat_posture = validate_security_posture_with_deadline(flat.path(), kPostureDeadline);
    ASSERT_TRUE(flat_posture) << flat_posture.error();
    EXPECT_FALSE(flat_posture->blocked) << flat_posture->serialize();

    // A file named "binaries" is the resource folder: every file below it is missing.
    testing::TempDir plain;
    // That the name "binaries" exists is enough to select it, even as a plain file, so there is no
    // falling back to the base. The outcome is a posture with six findings and not an error.
    write_posture_file(plain.path() / "binaries", "not a folder");
    auto posture = validate_security_posture_with_deadline(plain.path(), kPostureDeadline);
    ASSERT_TRUE(posture) << posture.error();
    EXPECT_EQ(codes_of(*posture),
              (std::vector<std::string>{"missing-kernel-binary", "missing-sing-box-license",
                                        "missing-sing-box-rule-set-manifest", "missing-sing-box-rule-set",
                                        "missing-routing-rules", "missing-sing-box-version-manifest"}));
    // The detail is the path below the plain file, which shows where the search really went.
    EXPECT_EQ(posture->findings[1].detail, (plain.path() / "binaries" / "sing-box-LICENSE").string());
}

TEST_F(SecurityPostureTest, RuleSetFolderMustBeAFolderWithAnEntry) {
    // Starts with a folder that exists but holds nothing, which counts as missing just as an
    // absent one does.
    fs::remove_all(install.binaries() / "sing-box-rule-set");
    fs::create_directories(install.binaries() / "sing-box-rule-set");
    auto empty = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
    ASSERT_TRUE(empty);
    EXPECT_EQ(codes_of(*empty), std::vector<std::string>{"missing-sing-box-rule-set"});
    EXPECT_EQ(empty->findings[0].detail, (install.binaries() / "sing-box-rule-set").string());

    // The folder has to go before a plain file can take its name. The file then gets the same code
    // as the empty folder.
    fs::remove_all(install.binaries() / "sing-box-rule-set");
    write_posture_file(install.binaries() / "sing-box-rule-set", "a file");
    auto file = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
    ASSERT_TRUE(file);
    EXPECT_EQ(codes_of(*file), std::vector<std::string>{"missing-sing-box-rule-set"});
}

// One manifest with the codes it should produce. The detail is compared only when a finding is
// expected.
struct ManifestCase {
    std::string name;
    std::string manifest;
    std::vector<std::string> codes;  // when it validates
    std::string detail = {};        // of the one finding, when there is one
};

TEST_F(SecurityPostureTest, TheManifestsDigestRules) {
    // Computed from the same bytes the installation's kernel holds, so the cases that expect no
    // finding match by construction.
    const std::string digest = sha256_hex(kPostureKernelBytes);
    std::string upper = digest;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string kernel = install.kernel().string();
    // Digests are compared without regard to case but are not trimmed: the padded one mismatches,
    // and its detail shows two spaces before "actual=", one from the padding and one as separator.
    // A digest entry for the target decides even when blank, so the valid top-level digest is not
    // used in its place.
    const std::vector<ManifestCase> cases = {
        {"per-target digest", manifest_with_target_digest(digest), {}},
        {"upper-case digest", manifest_with_target_digest(upper), {}},
        {"top-level digest", R"({"version":"1.12.0","sha256":")" + digest + R"("})", {}},
        {"padded digest",
         manifest_with_target_digest(" " + digest + " "),
         {"kernel-binary-sha256-mismatch"},
         "path=" + kernel + " expected= " + digest + "  actual=" + digest},
        {"other digest",
         manifest_with_target_digest(std::string(64, 'a')),
         {"kernel-binary-sha256-mismatch"},
         "path=" + kernel + " expected=" + std::string(64, 'a') + " actual=" + digest},
        {"blank per-target digest does not fall back",
         R"({"version":"1.12.0","sha256":")" + digest +
             R"(","assets":{"x86_64-pc-windows-msvc":{"sha256":"  "}}})",
         {"missing-kernel-binary-sha256"},
         "path=" + kernel + " asset=x86_64-pc-windows-msvc manifestVersion=1.12.0"},
        {"no digest at all",
         R"({"version":"1.12.0","assets":{"x86_64-pc-windows-msvc":{}}})",
         {"missing-kernel-binary-sha256"},
         "path=" + kernel + " asset=x86_64-pc-windows-msvc manifestVersion=1.12.0"},
        {"blank version", R"({"version":" \t","sha256":")" + digest + R"("})", {"missing-kernel-binary-version"},
         "path=" + kernel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the manifest changes between the cases; kernel and folder stay, so a difference in
        // the outcome comes from the manifest's text.
        install.set_manifest(c.manifest);
        auto posture = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
        ASSERT_TRUE(posture) << posture.error();
        EXPECT_EQ(codes_of(*posture), c.codes);
        EXPECT_EQ(posture->blocked, !c.codes.empty());
        // Guards the read of findings[0], which does not exist for a manifest that validates.
        if (!c.codes.empty()) {
            EXPECT_EQ(posture->findings[0].detail, c.detail);
        }
    }
}

// A manifest that cannot be read means there is no posture to judge, so the validation returns an
// error and no finding. The gate passes that error on unchanged, which lets a caller tell it from
// the fixed text for a blocked installation.
TEST_F(SecurityPostureTest, AManifestThatDoesNotReadFailsTheValidation) {
    for (const std::string& manifest : {std::string("{not json"), std::string(R"({"sha256":"ab"})"),
                                       std::string(R"({"version":1})")}) {
        SCOPED_TRACE(manifest);
        install.set_manifest(manifest);
        auto posture = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
        ASSERT_FALSE(posture);
        EXPECT_FALSE(posture.error().empty());
        auto gate = require_security_posture(install.base(), kPostureDeadline);
        ASSERT_FALSE(gate);
        EXPECT_EQ(gate.error(), posture.error());
    }
    install.set_manifest(R"({"sha256":"ab"})");
    EXPECT_EQ(validate_security_posture_with_deadline(install.base(), kPostureDeadline).error(),
              "missing field `version`");
}

TEST_F(SecurityPostureTest, ADeadlineOfZeroFailsAtOnceStartingNoWorker) {
    HashGate gate;
    // Closed although no worker is expected: one started by mistake would be held at the gate and
    // show up in both counts below.
    gate.close();
    gate.install();
    auto posture = validate_security_posture_with_deadline(install.base(), 0ms);
    ASSERT_FALSE(posture);
    EXPECT_EQ(posture.error(), "security posture validation deadline exceeded after 0ms");
    EXPECT_EQ(running_posture_workers(), 0u);
    EXPECT_EQ(gate.count(), 0);
}

// Fills the two worker places with validations held at the gate, then shows that a third spends
// its time waiting for a place and fails by its own deadline, not by that of the others.
TEST_F(SecurityPostureTest, AThirdValidationWaitsForAWorkerPlaceUntilItsOwnDeadline) {
    HashGate gate;
    gate.close();
    gate.install();
    // Needs a second installation: a validation of the same kernel would join the first one's
    // digest and never reach the hook, and the wait for two arrivals would fail.
    PostureInstallation other;
    std::atomic<int> passed{0};
    std::thread first([&] { passed += validate_security_posture_with_deadline(install.base(), 20s) ? 1 : 0; });
    std::thread second([&] { passed += validate_security_posture_with_deadline(other.base(), 20s) ? 1 : 0; });
    // Both workers must be inside the hook before the third validation starts, or it could still
    // find a free place.
    ASSERT_TRUE(gate.wait_entered(2));
    EXPECT_EQ(running_posture_workers(), 2u);

    // Uses the steady clock, which does not jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    auto third = validate_security_posture_with_deadline(install.base(), 150ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error(), "security posture validation deadline exceeded after 150ms");
    EXPECT_GE(waited, 150ms);
    // Still two, so the third never came as far as hashing a kernel.
    EXPECT_EQ(gate.count(), 2);

    // Must come before the joins, since both threads are held by the gate and would otherwise run
    // into their 20-second deadlines.
    gate.release();
    first.join();
    second.join();
    EXPECT_EQ(passed.load(), 2);
}

TEST_F(SecurityPostureTest, AValidationWhoseWorkerOutlivesItsDeadlineFailsAndTheWorkerGivesItsPlaceBack) {
    HashGate gate;
    gate.close();
    gate.install();
    auto late = validate_security_posture_with_deadline(install.base(), 100ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "security posture validation deadline exceeded after 100ms");
    // The caller has its answer, but the worker still sits in the hook and still takes up a place.
    EXPECT_EQ(running_posture_workers(), 1u);
    gate.release();
    // Polls for up to 1000 x 10 ms, ten seconds. The wait also makes sure that the worker has left
    // the gate before the gate is destroyed at the end of the test.
    for (int i = 0; i < 1000 && running_posture_workers() != 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(running_posture_workers(), 0u);
}

TEST_F(SecurityPostureTest, TwoValidationsOfOneKernelHashItOnce) {
    HashGate gate;
    gate.close();
    gate.install();
    // Each optional is written by one thread and read only after that thread is joined, so no lock
    // is needed.
    std::optional<Result<SecurityPosture>> first_posture, second_posture;
    std::thread first([&] { first_posture = validate_security_posture_with_deadline(install.base(), 20s); });
    // With the first validation held in the hook its cache entry exists and is pending, which the
    // read of entry 0 on the next line relies on.
    ASSERT_TRUE(gate.wait_entered(1));
    auto leader_stamp = kernel_hash_cache_entries().at(0).last_use;
    std::thread second([&] { second_posture = validate_security_posture_with_deadline(install.base(), 20s); });
    // The second joins the pending entry as a follower (its look-up stamps it).
    bool joined = false;
    // Waits up to 1000 x 5 ms for proof that the second validation has joined: still one entry,
    // still pending, with a later stamp than the leader's. Opening the gate earlier could let the
    // second find a finished digest, and the sharing would go untested.
    for (int i = 0; i < 1000 && !joined; ++i) {
        auto entries = kernel_hash_cache_entries();
        joined = entries.size() == 1 && entries[0].last_use > leader_stamp && entries[0].pending;
        if (!joined) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(joined);
    gate.release();
    first.join();
    second.join();
    ASSERT_TRUE(*first_posture);
    ASSERT_TRUE(*second_posture);
    EXPECT_FALSE((*first_posture)->blocked);
    EXPECT_FALSE((*second_posture)->blocked);
    // One hash served both validations.
    EXPECT_EQ(gate.count(), 1);

    // A later validation of the unchanged kernel takes the cached digest.
    ASSERT_TRUE(validate_security_posture_with_deadline(install.base(), kPostureDeadline));
    EXPECT_EQ(gate.count(), 1);
    // A rewritten kernel is hashed again, and now mismatches.
    write_posture_file(install.kernel(), "another kernel");
    auto changed = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
    ASSERT_TRUE(changed);
    EXPECT_EQ(codes_of(*changed), std::vector<std::string>{"kernel-binary-sha256-mismatch"});
    // The new contents made the cached digest useless although the path is the same, and the count
    // rises from one to two.
    EXPECT_EQ(gate.count(), 2);
}

// Replaces the kernel by a new file of the same bytes: same digest, another identity.
void replace_kernel_file(const fs::path& kernel) {
    // Placed in the kernel's own folder so that the rename stays on one volume and swaps the file
    // in a single step.
    const fs::path replacement = kernel.parent_path() / "sing-box.exe.new";
    write_posture_file(replacement, kPostureKernelBytes);
    fs::rename(replacement, kernel);
}

TEST_F(SecurityPostureTest, AKernelReplacedBetweenIdentityReadsTakesAnotherAttemptAtMostThree) {
    int replacements_left = 1;
    int calls = 0;
    // Runs in the worker, but the locals are read only after the validation has returned.
    set_kernel_hash_hook([&](const platform::Path& kernel) {
        ++calls;
        // The old value is tested and then lowered: with 1 left, the first call replaces the file
        // and the second does not. The first attempt is thus spoilt and the second succeeds, which
        // makes two calls.
        if (replacements_left-- > 0) replace_kernel_file(kernel);
    });
    auto once = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
    ASSERT_TRUE(once) << once.error();
    EXPECT_FALSE(once->blocked);
    EXPECT_EQ(calls, 2);

    // Without this the digest settled by the first half could be reused, and the hook would not be
    // called.
    clear_kernel_hash_cache();
    // Far more replacements than attempts, so each attempt meets a changed file and the validation
    // gives up with an error.
    replacements_left = 100;
    calls = 0;
    auto always = validate_security_posture_with_deadline(install.base(), kPostureDeadline);
    ASSERT_FALSE(always);
    EXPECT_EQ(always.error(), "sing-box binary identity changed repeatedly during validation");
    EXPECT_EQ(calls, kKernelIdentityAttempts);
    // A changed identity is not cached: the next validation hashes again.
    EXPECT_TRUE(kernel_hash_cache_entries().empty());
}

TEST_F(SecurityPostureTest, SeventeenKernelsEvictTheLeastRecentlyUsedSettledEntry) {
    int hashed = 0;
    set_kernel_hash_hook([&](const platform::Path&) { ++hashed; });
    // One manifest serves all seventeen files because their bytes are the same, so a finding can
    // never be caused by the digest.
    auto manifest = kernel_process::KernelVersionManifest::parse(manifest_with_target_digest(sha256_hex(kPostureKernelBytes)));
    ASSERT_TRUE(manifest);
    testing::TempDir folder;
    std::vector<fs::path> kernels;
    // Equal contents under different names: the cache goes by path, so each file takes an entry
    // and a hash of its own.
    for (int i = 0; i < 17; ++i) {
        kernels.push_back(folder.path() / ("kernel-" + std::to_string(i) + ".exe"));
        write_posture_file(kernels.back(), kPostureKernelBytes);
    }
    // An ASSERT inside a lambda leaves just the lambda, so a failed check is recorded while the
    // test body goes on.
    auto check = [&](const fs::path& kernel) {
        std::vector<SecurityPostureFinding> findings;
        auto checked = validate_kernel_binary(kernel, *manifest, findings, 10s);
        ASSERT_TRUE(checked) << checked.error();
        EXPECT_TRUE(findings.empty());
    };
    // Looks for the kernel's key in the list of entries without validating anything, so the hash
    // count is not disturbed.
    auto cached = [&](const fs::path& kernel) {
        auto key = kernel_hash_cache_key(kernel);
        EXPECT_TRUE(key);
        for (const auto& entry : kernel_hash_cache_entries()) {
            if (entry.key == *key) return true;
        }
        return false;
    };
    for (int i = 0; i < 16; ++i) check(kernels[i]);
    EXPECT_EQ(hashed, 16);
    check(kernels[0]);  // used again: now the most recent
    EXPECT_EQ(hashed, 16);
    // Kernels 0 to 15 fill the cache and kernel 0 was used again, so kernel 1 is now the longest
    // unused. Adding kernel 16 pushes it out and leaves 0 and 16 in place.
    check(kernels[16]);
    EXPECT_EQ(hashed, 17);
    EXPECT_EQ(kernel_hash_cache_entries().size(), kKernelHashCacheLimit);
    EXPECT_TRUE(cached(kernels[0]));
    EXPECT_FALSE(cached(kernels[1]));
    EXPECT_TRUE(cached(kernels[16]));
    // The evicted kernel is hashed anew, which raises the count from 17 to 18.
    check(kernels[1]);
    EXPECT_EQ(hashed, 18);
}

TEST_F(SecurityPostureTest, TheCacheKeyIsTheFinalPathWithBackslashesLowerCased) {
    write_posture_file(install.binaries() / "Kernel-Link-Target.EXE", kPostureKernelBytes);
    // The key must be that of the link's target, so two names for one file share a cache entry and
    // are not hashed twice.
    fs::create_symlink(install.binaries() / "Kernel-Link-Target.EXE", install.binaries() / "link.exe");
    auto key = kernel_hash_cache_key(install.binaries() / "link.exe");
    ASSERT_TRUE(key);
    std::string expected = fs::canonical(install.binaries() / "Kernel-Link-Target.EXE").string();
    // Turns a path such as "/tmp/Kernel.EXE" into "\tmp\kernel.exe". The cast keeps tolower away
    // from negative values.
    for (char& c : expected) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(*key, expected);
    // A file that does not exist has no final path, so a failure is returned and not a key made
    // from the text.
    auto missing = kernel_hash_cache_key(install.binaries() / "absent.exe");
    EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace pyrrox::security_posture
