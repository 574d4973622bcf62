// The launch evidence of a TUN kernel: `launch.json` byte for byte for a
// running copy of a program under the kernel's name, the refusals when the
// process is gone or is not the kernel, and the journal's `core` published
// once, only for the journal's own instance and the configuration unchanged.
#include <gtest/gtest.h>

#include "services/recovery/kernel_launch/launch_program_rules.h"
#include "services/kernel/kernel_process/core_identity.h"
#include "services/kernel/kernel_process/process_identity.h"
#include "services/program_routing/rules/compiler.h"
#include "services/program_routing/rules/journal.h"
#include "services/program_routing/rules/publication.h"
#include "services/program_routing/rules/store.h"
#include "support/fake_time.h"
#include "support/running_copy.h"
#include "launch_test_support.h"

namespace pyrrox::kernel_launch {
namespace {

namespace fs = std::filesystem;
namespace pr = program_routing;

class LaunchEvidence : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can rely
    // on a filled binding_.
    void SetUp() override {
        auto target = freeze_disabled_program_policy();
        ASSERT_TRUE(target) << target.error();
        binding_.target = *target;
        // Also used as the journal's instance in the publishing test, where the two have to agree.
        binding_.token = "4c1f4c39-0f5b-4f57-9bd4-7b0d5e9e2a01";
        dir_ = pr::resolve_program_routing_dir().value();
        test::write_file(config_, "{\"log\":{\"disabled\":true}}");
    }

    // A journal of `instance` as a launch leaves it before the kernel runs.
    void write_journal(const std::string& instance) {
        pr::Journal journal;
        journal.instance = instance;
        journal.port = 49152;
        journal.anchor_ref = binding_.target.policy_ref;
        // The anchor, the accepted target and the launch target name the same policy, so the
        // journal describes a launch with no policy change under way.
        journal.accepted = journal.launch_target = binding_.target;
        const pr::Content content = pr::compile_program_predicate(pr::ProgramRoutingSettings{}, false);
        journal.blocked = pr::build_publication_slot(instance, pr::SlotName::Blocked, content.blocked).value();
        journal.proxy = pr::build_publication_slot(instance, pr::SlotName::Proxy, content.proxy).value();
        // The folder is locked before the journal is written, and `locked` stays in scope until
        // the write has returned. A failed ASSERT leaves only this helper, not the test that
        // called it.
        auto locked = pr::lock_program_routing_dir(dir_);
        ASSERT_TRUE(locked) << locked.error();
        ASSERT_TRUE(pr::write_hot_publication(dir_, journal));
    }
    // Reads the file again on each call, so an expectation sees what publishing left on disk. It
    // needs a journal to be there: call it after write_journal.
    pr::Journal journal() const { return pr::read_hot_publication(dir_).value().value(); }
    fs::path launch_file() const { return dir_ / "launch.json"; }

    testing::TempMachine machine_;
    // Has to stay above kernel_ and config_, whose initialisers use files_.path().
    testing::TempDir files_;
    fs::path kernel_ = files_.path() / "app" / "binaries" / "sing-box.exe";
    fs::path config_ = files_.path() / "sing-box-config.json";
    ProgramRuleSourceBinding binding_;
    fs::path dir_;
    testing::FakeTime time_;
};

TEST_F(LaunchEvidence, ReceiptOfTheRunningKernelIsWrittenByteForByte) {
    testing::RunningCopy kernel(kernel_);
    auto receipt = write_program_rules_launch_evidence(binding_, 7, kernel.pid(), kernel_, config_, time_);
    ASSERT_TRUE(receipt) << receipt.error();

    const auto& t = binding_.target;
    // The comparison is of bytes, so key order, indentation and the last newline count. The pid,
    // the creation time and the digests are worked out from this run; corePid is written as a
    // number, coreCreationTime as a string. coreImageHash is taken from the canonical path of the
    // kernel and coreBinaryHash from its contents, so moving the file changes the first and
    // editing it the second. The 7 is the revision passed in above, and the disabled policy of
    // SetUp accounts for enabled false and the rule count 0.
    const std::string expected =
        "{\n"
        "  \"target\": {\n"
        "    \"policyRef\": \"" + t.policy_ref + "\",\n"
        "    \"policyHash\": \"" + t.policy_hash + "\",\n"
        "    \"payloadHash\": \"" + t.payload_hash + "\",\n"
        "    \"sourceSavedRevision\": 0,\n"
        "    \"operationId\": \"" + t.operation_id + "\"\n"
        "  },\n"
        "  \"intentRevision\": 7,\n"
        "  \"corePid\": " + std::to_string(kernel.pid()) + ",\n"
        "  \"coreCreationTime\": \"" + std::to_string(kernel.creation_time()) + "\",\n"
        "  \"coreImageHash\": \"" + *kernel_process::hash_executable_path(
            *kernel_process::canonical_windows_path(platform::Path(kernel_))) + "\",\n"
        "  \"coreBinaryHash\": \"" + sha256_hex(test::read_file(kernel_)) + "\",\n"
        "  \"launchConfigDigest\": \"" + sha256_hex(test::read_file(config_)) + "\",\n"
        "  \"loadedAt\": \"2025-03-04T05:06:07+00:00\",\n"
        "  \"evidenceKind\": \"host-launch-manifest\",\n"
        "  \"enabled\": false,\n"
        "  \"enabledRuleCount\": 0,\n"
        "  \"unmatchedAction\": \"direct\"\n"
        "}\n";
    EXPECT_EQ(test::read_file(launch_file()), expected);
    // The returned receipt is tried against the live process, so `kernel` has to stay in scope
    // until here.
    EXPECT_EQ(kernel_process::verify_process_identity(*receipt).value(), true);
}

TEST_F(LaunchEvidence, NoReceiptForAGoneOrForeignProcess) {
    {
        testing::RunningCopy other(files_.path() / "other" / "tool.exe");
        auto foreign = write_program_rules_launch_evidence(binding_, 7, other.pid(), kernel_, config_, time_);
        fs::create_directories(kernel_.parent_path());
        // With a file at kernel_, the refusal is about the process: the pid belongs to tool.exe,
        // while the evidence is asked for sing-box.exe.
        fs::copy_file("/usr/bin/sleep", kernel_);
        foreign = write_program_rules_launch_evidence(binding_, 7, other.pid(), kernel_, config_, time_);
        ASSERT_FALSE(foreign);
        EXPECT_EQ(foreign.error(), "program_rules_core_identity_changed");
    }
    testing::RunningCopy ended(files_.path() / "ended" / "sing-box.exe");
    // Taken before stop(), so that it names a process that has ended. The file copied to kernel_
    // above is still there, which leaves the exit as the reason for the refusal.
    const std::uint32_t pid = ended.pid();
    ended.stop();
    auto gone = write_program_rules_launch_evidence(binding_, 7, pid, kernel_, config_, time_);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "program_rules_core_exited");
    // Publishing takes its evidence from this file, so a refused call must not leave one behind.
    EXPECT_FALSE(fs::exists(launch_file()));
}

TEST_F(LaunchEvidence, CoreIsPublishedOnceForItsOwnInstanceAndConfiguration) {
    testing::RunningCopy kernel(kernel_);
    write_journal(binding_.token);
    auto receipt = write_program_rules_launch_evidence(binding_, 7, kernel.pid(), kernel_, config_, time_);
    ASSERT_TRUE(receipt) << receipt.error();

    auto published = publish_launch_core_receipt(binding_.token, config_);
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(journal().core, *receipt);
    EXPECT_EQ(journal().revision, 2u);
    ASSERT_TRUE(publish_launch_core_receipt(binding_.token, config_));
    EXPECT_EQ(journal().revision, 2u) << "the same receipt again writes nothing";

    // The evidence and the configuration are the ones just accepted; only the instance differs
    // from the journal's.
    auto other = publish_launch_core_receipt("0d7e2c5a-9a53-4c43-8c0e-2f1b7a3e6d10", config_);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "program_rules_context_changed");

    // The journal is written anew without a core, so the receipt published above cannot satisfy
    // the next call. The configuration is then edited after the evidence was taken, and its
    // SHA-256 no longer equals launchConfigDigest.
    write_journal(binding_.token);
    test::write_file(config_, "{\"log\":{\"disabled\":false}}");
    auto edited = publish_launch_core_receipt(binding_.token, config_);
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error(), "program_rules_context_changed");
    // Still empty: the refused call has not touched the journal.
    EXPECT_EQ(journal().core, std::nullopt);

    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
        const char* error;
    };
    const Case cases[] = {
        {"no evidence", std::nullopt, "program_rules_launch_evidence_unavailable"},
        {"not a receipt", std::string("{\"target\":1}"), "program_rules_launch_evidence_invalid"},
        {"above the cap", std::string(20000, ' '), "program_rules_launch_evidence_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears away the good receipt or the file of the case before, so "no evidence" really
        // starts without one. Removing a file that is not there is no error.
        fs::remove(launch_file());
        if (c.content) test::write_file(launch_file(), *c.content);
        auto published = publish_launch_core_receipt(binding_.token, config_);
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error(), c.error);
    }
}

}  // namespace
}  // namespace pyrrox::kernel_launch
