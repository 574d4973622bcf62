// The program-routing reset on the simulated machine's roaming folder: the
// reset store with its receipt, the control files and frozen policies
// deleted, a second run of the same operation recognised, rules saved after
// it never overwritten, and a stop at the first file that cannot go.
#include "services/cache_clear/worker/program_routing_reset.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/faults.h"
#include "services/program_routing/rules/policy_hash.h"
#include "services/cache_clear/store/store_fixtures.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::cache_clear_worker {
namespace {

namespace fs = std::filesystem;
namespace pr = program_routing;
using cache_clear::testing::put_file;

constexpr const char* kOperation = "5f0c8a2e-3b1d-4c7e-9a6f-2d8b1e4c7a90";
constexpr const char* kUpperPolicy = "7C1E5B2A-90D4-4F3E-8A6B-1D2C3E4F5A6B.json";
constexpr const char* kBracedPolicy = "{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}.json";
constexpr const char* kBarePolicy = "0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4e.json";

struct ProgramRoutingReset : ::testing::Test {
    pyrrox::testing::TempMachine machine;
    pyrrox::testing::FakeTime time;
    fs::path dir = machine.roaming_app_data() / "pyrrox-desktop" / "program-routing";
    int checks = 0;
    int expire_at_check = 0;  // 0: never

    Result<void> reset(const std::string& operation = kOperation) {
        return reset_program_routing_store_for_cache_clear(
            operation, [&] { return ++checks == expire_at_check; }, time, time);
    }
    pr::StoreFile stored() { return pr::read_program_routing_store(dir).value(); }
    void put(const std::string& name) { put_file(dir / name, "{}"); }
    std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> found;
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    void put_control_files_and_policies() {
        for (const char* name : {"accepted-control.json", "hot-publication.json", "launch.json"}) put(name);
        for (const char* name : {"readme.json", "notes.txt", kUpperPolicy, kBracedPolicy, kBarePolicy,
                                 "urn:uuid:11111111-2222-4333-8444-555555555555.json",
                                 "11111111-2222-4333-8444-555555555555.JSON"}) {
            put(std::string("policies/") + name);
        }
        fs::create_directories(dir / "policies" / "keep-me");
    }
};

TEST_F(ProgramRoutingReset, AMachineThatNeverSavedRulesGetsTheResetStoreAtRevisionOne) {
    ASSERT_TRUE(reset());
    const pr::StoreFile store = stored();
    EXPECT_EQ(store.snapshot.revision, 1u);
    EXPECT_EQ(store.snapshot.settings, pr::ProgramRoutingSettings{});
    EXPECT_EQ(store.snapshot.policy_hash, pr::compute_policy_hash(pr::ProgramRoutingSettings{}));
    EXPECT_EQ(store.snapshot.saved_at, timestamp::format_record_time(time.wall_now()));
    EXPECT_TRUE(store.records.empty());
    ASSERT_TRUE(store.cache_clear_operation.has_value());
    EXPECT_EQ(store.cache_clear_operation->operation_id, kOperation);
    EXPECT_EQ(store.cache_clear_operation->revision, 1u);
    EXPECT_EQ(names(dir), (std::vector<std::string>{".saved.lock", "saved.json"}));
}

TEST_F(ProgramRoutingReset, DeletesTheControlFilesAndOnlyTheFrozenPolicies) {
    pr::StoreFile saved = pr::default_program_routing_store();
    saved.snapshot.revision = 41;
    saved.snapshot.settings.unmatched_action = runtime_state::ProgramRuleAction::Proxy;
    saved.snapshot.policy_hash = pr::compute_policy_hash(saved.snapshot.settings);
    ASSERT_TRUE(pr::write_program_routing_store(dir / "saved.json", saved));
    put_control_files_and_policies();

    ASSERT_TRUE(reset());
    EXPECT_EQ(stored().snapshot.revision, 42u);
    EXPECT_EQ(stored().cache_clear_operation->revision, 42u);
    EXPECT_EQ(names(dir), (std::vector<std::string>{".saved.lock", "policies", "saved.json"}));
    EXPECT_EQ(names(dir / "policies"),
              (std::vector<std::string>{"11111111-2222-4333-8444-555555555555.JSON", "keep-me", "notes.txt",
                                        "readme.json"}));
}

TEST_F(ProgramRoutingReset, ASecondRunOfTheSameOperationWritesNothingAndRepeatsTheDeletions) {
    ASSERT_TRUE(reset());
    const std::string first = cache_clear::testing::file_bytes(dir / "saved.json");
    time.advance(std::chrono::seconds{3});
    put_control_files_and_policies();
    ASSERT_TRUE(reset());
    EXPECT_EQ(cache_clear::testing::file_bytes(dir / "saved.json"), first);
    EXPECT_FALSE(fs::exists(dir / "launch.json"));
    EXPECT_FALSE(fs::exists(dir / "policies" / kUpperPolicy));

    // Another operation's receipt is no receipt of this one: a new reset.
    ASSERT_TRUE(reset("0f0e0d0c-0b0a-4908-8706-050403020100"));
    EXPECT_EQ(stored().snapshot.revision, 2u);
}

TEST_F(ProgramRoutingReset, RulesSavedAfterTheResetAreNeverOverwritten) {
    ASSERT_TRUE(reset());
    const auto saved_after = [&](const std::function<void(pr::StoreFile&)>& change) {
        pr::StoreFile store = stored();
        change(store);
        store.snapshot.policy_hash = pr::compute_policy_hash(store.snapshot.settings);
        ASSERT_TRUE(pr::write_program_routing_store(dir / "saved.json", store));
    };
    saved_after([](pr::StoreFile& s) {
        s.snapshot.revision = 2;
        s.snapshot.settings.unmatched_action = runtime_state::ProgramRuleAction::Proxy;
    });
    put("launch.json");
    const std::string changed = cache_clear::testing::file_bytes(dir / "saved.json");
    auto again = reset();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "program_rules_context_changed");
    EXPECT_EQ(cache_clear::testing::file_bytes(dir / "saved.json"), changed);
    EXPECT_TRUE(fs::exists(dir / "launch.json"));

    // The revision the receipt names, but other settings: changed too.
    saved_after([](pr::StoreFile& s) { s.snapshot.revision = 1; });
    EXPECT_EQ(reset().error(), "program_rules_context_changed");
}

TEST_F(ProgramRoutingReset, StopsAtTheFirstFileThatCannotGoAndKeepsTheLaterOnes) {
    put_control_files_and_policies();
    platform::sim::FaultSpec refused;
    refused.call = "DeleteFileW";
    refused.status = 5;
    refused.key = (dir / "hot-publication.json").string();
    ASSERT_TRUE(platform::sim::add_fault(refused));
    auto failed = reset();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "program_rules_reset_cleanup_failed");
    EXPECT_EQ(stored().snapshot.revision, 1u);  // the reset store stays written
    EXPECT_FALSE(fs::exists(dir / "accepted-control.json"));
    EXPECT_TRUE(fs::exists(dir / "hot-publication.json"));
    EXPECT_TRUE(fs::exists(dir / "launch.json"));
    EXPECT_TRUE(fs::exists(dir / "policies" / kUpperPolicy));
}

TEST_F(ProgramRoutingReset, APolicyNamedLikeAUuidThatIsNoFileIsNeverFollowed) {
    const fs::path outside = machine.roaming_app_data() / "outside.json";
    put_file(outside, "kept");
    fs::create_directories(dir / "policies");
    fs::create_symlink(outside, dir / "policies" / kUpperPolicy);
    auto linked = reset();
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "cache_clear_reparse_target_rejected");
    EXPECT_TRUE(fs::is_symlink(dir / "policies" / kUpperPolicy));
    EXPECT_EQ(cache_clear::testing::file_bytes(outside), "kept");

    fs::remove(dir / "policies" / kUpperPolicy);
    fs::create_directories(dir / "policies" / kBracedPolicy / "inside");
    auto folder = reset();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "program_rules_reset_cleanup_failed");
    EXPECT_TRUE(fs::exists(dir / "policies" / kBracedPolicy / "inside"));
}

TEST_F(ProgramRoutingReset, ABadStoreOrOperationOrAPassedDeadlineWritesNothing) {
    EXPECT_EQ(reset("not-a-uuid").error(), "program_rules_invalid_operation");
    EXPECT_EQ(reset(std::string(kOperation) + " ").error(), "program_rules_invalid_operation");
    EXPECT_FALSE(fs::exists(dir / "saved.json"));

    expire_at_check = 1;  // right after the lock
    EXPECT_EQ(reset().error(), "cache clear stage deadline exceeded");
    EXPECT_FALSE(fs::exists(dir / "saved.json"));
    checks = 0;
    expire_at_check = 2;  // before the write
    EXPECT_EQ(reset().error(), "cache clear stage deadline exceeded");
    EXPECT_FALSE(fs::exists(dir / "saved.json"));

    for (const auto& [bytes, code] : std::vector<std::pair<std::string, std::string>>{
             {"{not json", "program_rules_store_corrupt"},
             {R"({"snapshot":{"schemaVersion":2,"revision":0,"settings":{"enabled":false,"unmatchedAction":"direct","rules":[]},"policyHash":"x","savedAt":null},"records":[]})",
              "program_rules_schema_unsupported"},
             {std::string(pr::kMaxStoreFileBytes + 1, ' '), "program_rules_file_too_large"}}) {
        put_file(dir / "saved.json", bytes);
        checks = 0;
        expire_at_check = 0;
        EXPECT_EQ(reset().error(), code);
        EXPECT_EQ(cache_clear::testing::file_bytes(dir / "saved.json"), bytes);
    }
}

}  // namespace
}  // namespace pyrrox::cache_clear_worker
