// The older builds' firewall rules and journal: the marker that keeps the
// firewall closed after one migration, an unreachable firewall, a thread that
// lives in a single-threaded apartment, a rule whose removal is refused, and
// the two journal files.
#include "services/network/kill_switch_cleanup/legacy_firewall.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/firewall.h"
#include "platform/files.h"
#include "platform/sim/faults.h"
#include "platform/sim/firewall_store.h"
#include "platform/sim/machine_changes.h"
#include "services/network/kill_switch_cleanup/wfp_clear.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::kill_switch_cleanup {
namespace {

namespace sim = platform::sim;
namespace com = platform::com;
using namespace std::chrono_literals;

// Stages the rules of the older builds next to one foreign rule on a simulated machine, runs the
// migration alone or through clear_kill_switch, then reads back the rules, the recorded Remove
// calls and the marker. The names come from the two lists in the tested header, Pyrrox first, and
// the recorded calls are compared with them in that order. Staging goes to the TempMachine in
// force, so each test creates one before anything else. Journal removal is tested last and apart,
// with files of its own and no firewall rules.
std::vector<std::string> all_rule_names() {
    std::vector<std::string> names(kPyrroxRules.begin(), kPyrroxRules.end());
    names.insert(names.end(), kZarodeRules.begin(), kZarodeRules.end());
    return names;
}

// Leaves 13 rules: 12 of the older builds and a foreign one that has to survive. A failing ASSERT
// returns from this helper only; the calling test goes on.
void add_rules() {
    for (const auto& name : all_rule_names()) {
        ASSERT_TRUE(sim::apply_machine_change({"firewall", "add-rule", name}));
    }
    ASSERT_TRUE(sim::apply_machine_change({"firewall", "add-rule", "Someone-Elses-Rule"}));
}

// Binary mode keeps line ends as they are on disk, so the marker can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read_text(const platform::Path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A key narrows the fault to one rule or path, and a count lets it run out: with a count of 1 the
// next try gets through.
void fail_call(const std::string& call, std::uint32_t status, std::optional<std::string> key = {},
               std::optional<std::uint64_t> count = {}) {
    sim::FaultSpec spec;
    spec.call = call;
    spec.status = status;
    spec.key = std::move(key);
    spec.count = count;
    ASSERT_TRUE(sim::add_fault(spec));
}

TEST(LegacyFirewall, RemovesEveryRuleOnceAndWritesTheMarker) {
    testing::TempMachine machine;
    add_rules();
    testing::FakeTime time(std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 5h + 6min + 7s + 500ms);
    auto migrated = migrate_legacy_firewall_rules(time);
    ASSERT_TRUE(migrated) << migrated.error();
    auto record = sim::firewall_record().value();
    EXPECT_EQ(record["removeCalls"], nlohmann::json(all_rule_names()));
    ASSERT_EQ(record["rules"].size(), 1u);
    EXPECT_EQ(record["rules"][0]["name"], "Someone-Elses-Rule");
    auto marker = legacy_firewall_marker_path().value();
    EXPECT_EQ(marker, machine.roaming_app_data() / "pyrrox" / "legacy-firewall-migrated.json");
    EXPECT_EQ(read_text(marker),
              "{\n  \"groups\": [\n    \"Pyrrox Kill Switch\",\n    \"ZarodeDUV Kill Switch\"\n  ],\n"
              "  \"migratedAt\": \"2025-03-04T05:06:07.500+00:00\",\n  \"schemaVersion\": 1\n}\n");
    // With the marker present COM is never touched: not even a failing apartment is met.
    fail_call("CoInitializeEx", 0x8000FFFF);
    EXPECT_TRUE(migrate_legacy_firewall_rules(time));
    // Still the 12 calls of the first run; a second pass over the names would make it 24.
    EXPECT_EQ(sim::firewall_record().value()["removeCalls"].size(), 12u);
}

TEST(LegacyFirewall, NoRulesAtAllStillCallsEveryRemoveAndMigrates) {
    testing::TempMachine machine;
    ASSERT_TRUE(migrate_legacy_firewall_rules());
    // Names that match no rule are asked for all the same, and their absence is no failure.
    EXPECT_EQ(sim::firewall_record().value()["removeCalls"], nlohmann::json(all_rule_names()));
    EXPECT_TRUE(std::filesystem::is_regular_file(legacy_firewall_marker_path().value()));
    // A folder where the marker belongs is no marker.
    testing::TempMachine other;
    // The path is asked for again because it now lies under the second machine, the one in force.
    std::filesystem::create_directories(legacy_firewall_marker_path().value());
    EXPECT_FALSE(migrate_legacy_firewall_rules());  // the writer cannot replace a folder
    // These 12 calls are the second machine's own: the folder did not stop the removals, and the
    // failure came only when the marker was written.
    EXPECT_EQ(sim::firewall_record().value()["removeCalls"].size(), 12u);
}

TEST(LegacyFirewall, UnavailableServiceFailsTheClearAndWritesNoMarker) {
    testing::TempMachine machine;
    add_rules();
    ASSERT_TRUE(sim::apply_machine_change({"firewall", "set-service", "unavailable"}));
    // No WFP object is staged, so this error is the firewall step's, handed through by the clear
    // unchanged.
    auto cleared = clear_kill_switch();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), "There are no more endpoints available from the endpoint mapper. (0x800706D9)");
    EXPECT_FALSE(std::filesystem::exists(legacy_firewall_marker_path().value()));
    EXPECT_EQ(sim::firewall_record().value()["rules"].size(), 13u);
    // The thread's apartment is left as it was found: none.
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitApartmentThreaded), com::kSOk);
    com::co_uninitialize();
}

TEST(LegacyFirewall, SingleThreadedApartmentIsUsedAndKept) {
    testing::TempMachine machine;
    add_rules();
    ASSERT_EQ(com::co_initialize_ex(com::kCoinitApartmentThreaded), com::kSOk);
    EXPECT_TRUE(migrate_legacy_firewall_rules());
    EXPECT_EQ(sim::firewall_record().value()["rules"].size(), 1u);
    // Still one level of the single-threaded apartment: no CoUninitialize was made.
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitMultithreaded), com::kRpcEChangedMode);
    com::co_uninitialize();
    // The refused call above added no level, so one CoUninitialize was enough to end the
    // apartment, and S_OK shows that the migration left no extra level behind.
    EXPECT_EQ(com::co_initialize_ex(com::kCoinitMultithreaded), com::kSOk);
    com::co_uninitialize();
}

TEST(LegacyFirewall, RefusedRemovalFailsWithoutMarkerAndIsRetriedByTheNextClear) {
    testing::TempMachine machine;
    add_rules();
    fail_call("INetFwRules::Remove", 0x80070005, "Pyrrox-Block-All-tun", 1);
    fail_call("INetFwRules::Remove", 0x80070002, "ZarodeDUV-Block-All-tun");  // not found: no failure
    auto first = clear_kill_switch();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "legacy firewall rule removal failed name=Pyrrox-Block-All-tun hr=0x80070005");
    EXPECT_FALSE(std::filesystem::exists(legacy_firewall_marker_path().value()));
    // Every other name was still tried, the second group included.
    auto record = sim::firewall_record().value();
    // 12 names less the two that met a fault: a refused call is not recorded.
    EXPECT_EQ(record["removeCalls"].size(), 10u);
    std::vector<std::string> left;
    for (const auto& rule : record["rules"]) left.push_back(rule["name"]);
    // The second rule is still there although its removal counted as done, since the fault
    // answered "not found" without touching the store.
    EXPECT_EQ(left, (std::vector<std::string>{"Pyrrox-Block-All-tun", "ZarodeDUV-Block-All-tun", "Someone-Elses-Rule"}));

    // The "not found" fault has no count. Clearing it lets the next clear really remove that rule,
    // which the final count of 1 depends on.
    ASSERT_TRUE(sim::clear_faults("INetFwRules::Remove"));
    auto second = clear_kill_switch();
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::filesystem::exists(legacy_firewall_marker_path().value()));
    EXPECT_EQ(sim::firewall_record().value()["rules"].size(), 1u);
}

TEST(LegacyFirewall, KillSwitchJournalsAreDeletedInOrder) {
    testing::TempMachine machine;
    const auto first = machine.roaming_app_data() / "pyrrox-desktop" / "sing-box" / "kill-switch-state.json";
    const auto second = machine.roaming_app_data() / "zarodeduv-desktop" / "xray" / "kill-switch-state.json";
    EXPECT_TRUE(remove_kill_switch_journal());  // neither exists
    for (const auto& path : {first, second}) {
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the test itself holds
        // neither file open.
        std::ofstream(path) << "{}";
    }
    fail_call("DeleteFileW", 32, first.string(), 1);
    auto held = remove_kill_switch_journal();
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), "remove kill switch journal failed path=" + first.string() +
                                " error=The process cannot access the file because it is being used by another "
                                "process. (os error 32)");
    EXPECT_TRUE(std::filesystem::exists(first));
    // Journal removal stops at the first failure, unlike rule removal, which goes on to the other
    // names. The second file therefore waits for the next call.
    EXPECT_TRUE(std::filesystem::exists(second));
    EXPECT_TRUE(remove_kill_switch_journal());
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(second));
}

}  // namespace
}  // namespace pyrrox::kill_switch_cleanup
