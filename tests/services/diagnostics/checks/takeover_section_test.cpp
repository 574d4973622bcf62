// The section as a whole (ten items in report order, whatever the input), its
// first item "snapshot-availability" and its last two, over the clean run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/diagnostics/checks/takeover_fixture.h"

namespace pyrrox::diagnostic_checks::testing {
namespace takeover_section_test {

std::vector<std::string> names_of(const diagnostic_model::DiagnosticSection& section) {
    std::vector<std::string> names;
    for (const auto& item : section.items) names.push_back(item.name);
    return names;
}

const std::vector<std::string> kItemOrder{"snapshot-availability",
                                          "tun-adapter-after-connect",
                                          "tun-mtu-observation",
                                          "system-virtual-adapter-conflict",
                                          "default-route-after-connect",
                                          "local-ipv6-takeover-policy",
                                          "default-route-ipv6-after-connect",
                                          "local-network-route-preservation",
                                          "system-checkpoint-delta",
                                          "system-snapshots"};

TEST(TakeoverSection, TheCleanRunPassesEveryItemInReportOrder) {
    const auto section = build_system_network_takeover_section(clean_takeover_input());
    EXPECT_EQ(section.key, "system");
    EXPECT_EQ(section.title, "System Network Takeover");
    EXPECT_EQ(names_of(section), kItemOrder);
    for (const auto& item : section.items) {
        EXPECT_EQ(item.status, DiagnosticStatus::Pass) << item.name << ": " << item.message;
    }
    EXPECT_EQ(section.status, DiagnosticStatus::Pass);
    // Every item but the raw snapshots is annotated.
    for (const auto& item : section.items) {
        EXPECT_EQ(item.details.contains("reasonCategory"), item.name != "system-snapshots") << item.name;
    }
}

TEST(TakeoverSection, AnyShapeOfInputKeepsTheTenItems) {
    for (const char* shape :
         {"null", "7", "\"text\"", "[]", "{}", "[1, {\"x\": []}]",
          R"({"defaultRoutes": "x", "tunAdapters": 3, "localNetworks": {"localNetworkCidr": 5}})"}) {
        RunnerInput input;
        input.system_snapshot_before = parsed(shape);
        input.system_snapshot_after = parsed(shape);
        input.system_snapshot_final = parsed(shape);
        input.system_takeover_wait = parsed(shape);
        input.after_runtime = parsed(shape);
        input.sing_box_config_summary_after = parsed(shape);
        const auto section = build_system_network_takeover_section(input);
        EXPECT_EQ(names_of(section), kItemOrder) << shape;
        // Nothing said connected, so nothing can fail.
        EXPECT_NE(section.status, DiagnosticStatus::Fail) << shape;
    }
}

TEST(TakeoverSection, SnapshotAvailabilityIsDecidedByTheAfterSnapshotAlone) {
    const std::string collected =
        "System network snapshots were collected, but observation warnings or collection "
        "errors were reported";
    expect_rows("snapshot-availability",
                {
                    {"clean", nullptr, DiagnosticStatus::Pass,
                     "Native system network snapshots were collected at runtime checkpoints"},
                    {"no after snapshot", [](RunnerInput& in) { in.system_snapshot_after = nullptr; },
                     DiagnosticStatus::Limited,
                     "System network snapshots are missing; route takeover cannot be verified from native "
                     "observations"},
                    {"an empty object", [](RunnerInput& in) { in.system_snapshot_after = json::Value::object(); },
                     DiagnosticStatus::Pass, "Native system network snapshots were collected at runtime checkpoints"},
                    {"a lone warning object", set_after("/snapshotWarnings", R"({"step": "dns"})"),
                     DiagnosticStatus::Limited, collected},
                    {"warnings as text are no list", set_after("/snapshotWarnings", "\"slow\""), DiagnosticStatus::Pass,
                     "Native system network snapshots were collected at runtime checkpoints"},
                    {"an empty error text", set_after("/error", "\"\""), DiagnosticStatus::Limited, collected},
                    {"a command error", set_after("/commandErrors", R"(["route print"])"), DiagnosticStatus::Limited,
                     collected},
                    {"the before and final missing",
                     [](RunnerInput& in) {
                         in.system_snapshot_before = nullptr;
                         in.system_snapshot_final = nullptr;
                     },
                     DiagnosticStatus::Pass, "Native system network snapshots were collected at runtime checkpoints"},
                });
}

TEST(TakeoverSection, SnapshotAvailabilityDetailsCopySourcesAsWrittenAndJudgeThemFolded) {
    auto input = varied_input(
        all_of({set_after("/source", "\"NATIVEWINDOWSAPI\""), set_after("/collectedAt", "\"2026-01-02T03:04:05Z\""),
                set_after("/snapshotWarnings", R"({"step": "dns"})")}));
    input.system_snapshot_final = nullptr;
    input.system_takeover_wait = parsed(R"({"status": 3})");
    const auto item = takeover_item(input, "snapshot-availability");
    EXPECT_EQ(item.details["afterSource"], "NATIVEWINDOWSAPI");
    EXPECT_EQ(item.details["confidence"], "high");
    EXPECT_EQ(item.details["afterCollectedAt"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(item.details["beforeCollectedAt"], nullptr);
    EXPECT_EQ(item.details["finalSource"], "unknown");
    EXPECT_EQ(item.details["afterWarnings"], parsed(R"([{"step": "dns"}])"));
    EXPECT_EQ(item.details["waitStatus"], nullptr);
    EXPECT_EQ(item.details["systemTakeoverWait"], parsed(R"({"status": 3})"));

    input.system_snapshot_after = nullptr;
    const auto missing = takeover_item(input, "snapshot-availability");
    EXPECT_EQ(missing.details["afterSource"], "unknown");
    EXPECT_EQ(missing.details["afterWarnings"], json::Value::array());
    EXPECT_EQ(missing.details["confidence"], "medium");
}

TEST(TakeoverSection, CheckpointDeltaCountsTheObjectSnapshotsAndRawSnapshotsCopyThem) {
    auto input = clean_takeover_input();
    input.system_snapshot_final = nullptr;
    const auto delta = takeover_item(input, "system-checkpoint-delta");
    EXPECT_EQ(delta.status, DiagnosticStatus::Limited);
    EXPECT_EQ(delta.message, "One or more native snapshot checkpoints are missing; cross-stage comparison is limited");
    EXPECT_EQ(delta.details["checkpointCount"], 2);
    EXPECT_EQ(delta.details["errorClass"], "observability_limited");
    EXPECT_EQ(delta.details["confidence"], "medium");
    EXPECT_EQ(delta.details["final"]["source"], "unknown");
    EXPECT_EQ(delta.details["after"]["tunAdapters"], 1);
    EXPECT_EQ(delta.details["comparisonDimensions"].size(), 11u);
    const auto raw = takeover_item(input, "system-snapshots");
    EXPECT_EQ(raw.status, DiagnosticStatus::Pass);
    EXPECT_EQ(raw.details, (json::Value{{"before", input.system_snapshot_before},
                                        {"after", input.system_snapshot_after},
                                        {"final", nullptr}}));

    input.system_snapshot_before = input.system_snapshot_after = input.system_snapshot_final = json::Value::object();
    const auto empty = takeover_item(input, "system-checkpoint-delta");
    EXPECT_EQ(empty.status, DiagnosticStatus::Pass);
    EXPECT_EQ(empty.details["checkpointCount"], 3);
    EXPECT_EQ(empty.details["confidence"], "high");
}

}  // namespace takeover_section_test
}  // namespace pyrrox::diagnostic_checks::testing
