// The system takeover wait over a scripted snapshot source on the fake clock.
#include "services/diagnostics/assembly/takeover_wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_time.h"

namespace pyrrox::diagnostic_assembly {
namespace {

using namespace std::chrono_literals;

json::Value snapshot_with(json::Value members) {
    json::Value snapshot{{"label", "after-connect-wait"}, {"source", "nativeWindowsApi"}, {"commandErrors", json::Value::array()},
                         {"tunAdapters", json::Value::array()}, {"networkAdapters", json::Value::array()},
                         {"defaultRoutes", json::Value::array()}, {"defaultRoutesV6", json::Value::array()},
                         {"snapshotWarnings", json::Value::array()}};
    for (auto& [key, value] : members.items()) snapshot[key] = value;
    return snapshot;
}

const json::Value kOwnAdapter{{"interfaceAlias", "Pyrrox TUN"}, {"status", "Up"}};

struct WaitRun {
    json::Value result;
    std::vector<std::string> labels;
    std::vector<std::chrono::nanoseconds> sleeps;
};

// The wait with the snapshot of each attempt given by `at(attempt)`.
WaitRun run_wait(std::function<json::Value(int)> at, std::chrono::nanoseconds budget,
         std::optional<std::string> expected = std::nullopt, bool capped = false) {
    testing::FakeTime time;
    WaitRun run;
    int attempt = 0;
    TakeoverWaitSources sources{[&](const std::string& label) {
                                    run.labels.push_back(label);
                                    return at(attempt++);
                                },
                                &time, &time};
    run.result = capped ? run_system_takeover_wait(expected, budget, sources)
                        : wait_for_system_takeover(expected, budget, sources);
    run.sleeps = time.sleeps();
    return run;
}

TEST(TakeoverWait, DecisionsInTheirOrder) {
    // An adapter on the third attempt: two pauses of 500 ms, three samples.
    WaitRun found = run_wait([](int n) { return snapshot_with(n < 2 ? json::Value::object() : json::Value{{"tunAdapters", {kOwnAdapter}}}); }, 8s,
                     "Pyrrox TUN");
    EXPECT_EQ(found.result["status"], "matched");
    EXPECT_FALSE(found.result.contains("reason"));
    EXPECT_EQ(found.result["samples"].size(), 3u);
    EXPECT_EQ(found.result["samples"][2]["matched"], true);
    EXPECT_EQ(found.result["samples"][1]["elapsedMs"], 500);
    EXPECT_EQ(found.result["elapsedMs"], 1000);
    EXPECT_EQ(found.sleeps, (std::vector<std::chrono::nanoseconds>{500ms, 500ms}));
    EXPECT_EQ(found.labels, (std::vector<std::string>(3, "after-connect-wait")));
    EXPECT_EQ(found.result["expectedTunName"], "Pyrrox TUN");

    // A snapshot that was skipped ends the wait, even beside an own adapter.
    WaitRun skipped = run_wait([](int) {
        return snapshot_with({{"skipped", true}, {"tunAdapters", {{{"isPyrroxTun", true}}}}});
    }, 8s);
    EXPECT_EQ(skipped.result["status"], "limited");
    EXPECT_EQ(skipped.result["reason"], "system_snapshot_unavailable");
    EXPECT_EQ(skipped.result["samples"].size(), 1u);
    EXPECT_EQ(skipped.result["expectedTunName"], nullptr);

    // The empty-adapters warning counts only from one second after the start.
    WaitRun warned = run_wait([](int) { return snapshot_with({{"snapshotWarnings", {"PYRROX-TUN-ADAPTERS-EMPTY"}}}); }, 8s);
    EXPECT_EQ(warned.result["status"], "limited");
    EXPECT_EQ(warned.result["reason"], "tun_adapter_observation_limited");
    EXPECT_EQ(warned.result["samples"].size(), 3u);  // at 0, 500 and 1000 ms
    EXPECT_EQ(warned.result["samples"][0]["warningCount"], 1);
}

TEST(TakeoverWait, BudgetsAndTheirCap) {
    const auto nothing = [](int) { return snapshot_with(json::Value::object()); };
    // 20 s behaves as 8 s: attempts at 0, 0.5, ..., 8 s, then the time-out.
    WaitRun capped = run_wait(nothing, 20s, std::nullopt, /*capped=*/true);
    EXPECT_EQ(capped.result["status"], "timeout");
    EXPECT_EQ(capped.result["samples"].size(), 17u);
    EXPECT_EQ(capped.result["elapsedMs"], 8000);
    EXPECT_EQ(capped.sleeps.size(), 16u);
    // A shorter budget keeps its fraction: attempts at 0 to 1.5 s.
    EXPECT_EQ(run_wait(nothing, 1250ms, std::nullopt, true).result["samples"].size(), 4u);
    // A zero budget: one attempt, no pause.
    WaitRun zero = run_wait(nothing, 0s);
    EXPECT_EQ(zero.result["status"], "timeout");
    EXPECT_EQ(zero.result["samples"].size(), 1u);
    EXPECT_TRUE(zero.sleeps.empty());
}

TEST(TakeoverWait, SamplesCountTheSnapshotsLists) {
    const json::Value failed{{"label", "after-connect-wait"}, {"source", "nativeWindowsApi"}, {"error", "adapters unreadable"},
                             {"snapshotWarnings", {"native-system-snapshot-failed"}}, {"commandErrors", json::Value::array()}};
    WaitRun run = run_wait([&](int) { return failed; }, 0s, std::string(" odd name "));
    EXPECT_EQ(run.result["samples"][0],
              (json::Value{{"commandErrorCount", 0}, {"defaultRouteCount", 0}, {"defaultRouteV6Count", 0}, {"elapsedMs", 0},
                           {"error", "adapters unreadable"}, {"matched", false}, {"tunAdapterCount", 0}, {"warningCount", 1}}));
    EXPECT_EQ(run.result["lastSnapshot"], failed);
    EXPECT_EQ(run.result["expectedTunName"], " odd name ");  // as given, untrimmed

    // A single adapter object counts as one; its routes are counted.
    WaitRun single = run_wait([](int) {
        return snapshot_with({{"tunAdapters", {{"interfaceAlias", "other"}}}, {"defaultRoutes", {1, 2}}, {"error", 5}});
    }, 0s);
    EXPECT_EQ(single.result["samples"][0]["tunAdapterCount"], 1);
    EXPECT_EQ(single.result["samples"][0]["defaultRouteCount"], 2);
    EXPECT_EQ(single.result["samples"][0]["error"], nullptr);
}

}  // namespace
}  // namespace pyrrox::diagnostic_assembly
