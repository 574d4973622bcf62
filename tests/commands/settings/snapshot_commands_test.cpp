// The traffic and DNS debug snapshots and the stored request rules as the page
// reads them: the traffic sampler of the process swapped for one on a fake
// clock whose kernel is a scripted control API on a free loopback port.
#include "commands/settings/snapshot_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "services/runtime/traffic_stats/control_api_fixture.h"
#include "network_command_fixture.h"
#include "runtime_state/intent_snapshot.h"
#include "services/state/runtime_state_store/state_files.h"
#include "services/state/runtime_state_store/state_loader.h"
#include "services/common/settings/settings_store.h"
#include "services/runtime/traffic_stats/control_api.h"
#include "support/fake_time.h"

namespace pyrrox::commands::settings {
namespace {

using namespace testing_support;
using nlohmann::json;
using traffic_stats::TrafficObservation;

class TrafficSnapshotCommand : public CommandDispatch {
protected:
    TrafficSnapshotCommand() {
        traffic_stats::testing_support::write_control_api_secret(traffic_stats::testing_support::kFixtureSecret);
        traffic_stats::TrafficSamplerSeams seams;
        seams.clock = &time;
        seams.sleeper = &time;
        seams.runtime_settled_off = [this] { return settled_off.load(); };
        seams.ensure_observer = [] {};
        seams.submit = [this](TrafficObservation observation) {
            std::lock_guard lock(mutex);
            observations.push_back(std::move(observation));
        };
        // The page's reads alone sample: no sampler thread runs.
        seams.start_thread = [](std::string, std::function<void()>) -> Result<void> { return success(); };
        control = std::make_shared<traffic_stats::TrafficSamplerControl>(std::move(seams));
        sampler_scope.emplace(control);
    }

    std::vector<TrafficObservation> snapshot_observations() {
        std::lock_guard lock(mutex);
        std::vector<TrafficObservation> out;
        for (const auto& o : observations) {
            if (o.kind == "snapshot") out.push_back(o);
        }
        return out;
    }

    pyrrox::testing::FakeTime time;
    std::atomic<bool> settled_off{false};
    std::mutex mutex;
    std::vector<TrafficObservation> observations;
    traffic_stats::testing_support::ScriptedControlApi api;
    traffic_stats::ScopedControlApiPort api_port{api.port()};
    std::shared_ptr<traffic_stats::TrafficSamplerControl> control;
    std::optional<traffic_stats::ScopedProcessTrafficSampler> sampler_scope;
};

TEST_F(TrafficSnapshotCommand, AMeasuredReadingIsAnsweredInOrderAndObservedAsItsSummary) {
    api.answer(200, R"({"downloadTotal":1000,"uploadTotal":400,"connections":[]})");
    const std::string first = call("get_traffic_snapshot");
    ASSERT_TRUE(first.starts_with("ok: ")) << first;
    EXPECT_EQ(json::parse(first.substr(4))["rateState"], "initial");

    time.advance(std::chrono::seconds(4));
    api.answer(200, R"({"downloadTotal":3000,"uploadTotal":800,"connections":[]})");
    const std::string second = call("get_traffic_snapshot");
    ASSERT_TRUE(second.starts_with("ok: ")) << second;
    const json answer = json::parse(second.substr(4));
    EXPECT_EQ(answer["downTotal"], 3000);
    EXPECT_EQ(answer["upTotal"], 800);
    EXPECT_EQ(answer["downRate"], 500.0);
    EXPECT_EQ(answer["upRate"], 100.0);
    EXPECT_EQ(answer["source"], "singBoxStats");
    EXPECT_EQ(answer["rateState"], "measured");
    EXPECT_TRUE(answer["failureReason"].is_null());
    std::vector<std::string> expected_keys{"downTotal", "upTotal", "downRate", "upRate", "sampledAt", "source",
                                           "failureReason"};
    for (const char* key : {"sampleAgeMs", "cacheReason", "rateState", "samplerGeneration"}) {
        if (answer.contains(key)) expected_keys.push_back(key);
    }
    EXPECT_EQ(keys_in_order(second.substr(4)), expected_keys);

    auto observed = snapshot_observations();
    ASSERT_EQ(observed.size(), 2u);
    const TrafficObservation& o = observed[1];
    EXPECT_EQ(o.code, "snapshot_observed");
    EXPECT_EQ(o.sampler_generation, answer["samplerGeneration"].get<std::uint64_t>());
    ASSERT_TRUE(o.snapshot);
    EXPECT_EQ(o.snapshot->label, "settings.get_traffic_snapshot");
    EXPECT_EQ(o.snapshot->source, "singBoxStats");
    EXPECT_EQ(o.snapshot->down_total, 3000u);
    EXPECT_EQ(o.snapshot->down_rate, 500.0);
    EXPECT_EQ(o.snapshot->rate_state, "measured");
    EXPECT_EQ(o.snapshot->cache_reason, std::nullopt);
    EXPECT_EQ(o.snapshot->failure_reason, std::nullopt);
    EXPECT_EQ(o.snapshot->sampled_at, answer["sampledAt"]);
    EXPECT_FALSE(o.snapshot->sampled_at.empty());
}

TEST_F(TrafficSnapshotCommand, AFailedQueryIsAnAnswerWhoseObservationCarriesOnlyItsClass) {
    api.answer(500, "{}");
    const json answer = ok_json("get_traffic_snapshot");
    EXPECT_EQ(answer["cacheReason"], "stats_query_failed");
    EXPECT_EQ(answer["rateState"], "unknown");
    ASSERT_TRUE(answer["failureReason"].is_string());
    EXPECT_NE(answer["failureReason"].get<std::string>().find("status=500"), std::string::npos) << answer;
    auto observed = snapshot_observations();
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].snapshot->failure_reason, "stats_http_status_failed");
    EXPECT_EQ(observed[0].snapshot->cache_reason, "stats_query_failed");
}

TEST_F(TrafficSnapshotCommand, AStoppedSessionAnswersZerosWithFailureReasonNull) {
    settled_off = true;
    const std::string text = call("get_traffic_snapshot");
    ASSERT_TRUE(text.starts_with("ok: ")) << text;
    const json answer = json::parse(text.substr(4));
    EXPECT_EQ(answer["rateState"], "stopped");
    EXPECT_EQ(answer["cacheReason"], "runtime_session_stopped");
    EXPECT_EQ(answer["downTotal"], 0);
    EXPECT_EQ(answer["downRate"], 0.0);
    EXPECT_EQ(answer["upRate"], 0.0);
    ASSERT_TRUE(answer.contains("failureReason"));
    EXPECT_TRUE(answer["failureReason"].is_null());
    EXPECT_TRUE(api.seen().empty()) << "a stopped session asks the kernel nothing";
    auto observed = snapshot_observations();
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0].snapshot->rate_state, "stopped");
}

TEST(TrafficSnapshotAnswer, OptionalKeysAreLeftOutAndOddValuesAreReducedForTheObserver) {
    traffic_stats::TrafficSnapshot bare;
    bare.down_total = 7;
    bare.down_rate = std::numeric_limits<double>::quiet_NaN();
    bare.up_rate = -3;
    bare.sampled_at = "2025-03-04T05:06:07Z";
    bare.source = "none";
    const std::string text = write_traffic_snapshot_answer(bare);
    EXPECT_EQ(text, R"({"downTotal":7,"upTotal":0,"downRate":null,"upRate":-3.0,"sampledAt":"2025-03-04T05:06:07Z",)"
                    R"("source":"none","failureReason":null})");

    struct Case {
        std::optional<std::string> cache_reason, rate_state, failure;
        std::string sampled_at;
        std::optional<std::string> want_cache, want_rate, want_failure;
        std::string want_sampled_at;
    };
    const std::string long_time = "2025-03-04T05:06:07." + std::string(60, '1') + "Z";
    const std::vector<Case> cases = {
        {"sample_interval_guard", "cached", std::nullopt, "2025-03-04T05:06:07Z", "sample_interval_guard", "cached",
         std::nullopt, "2025-03-04T05:06:07Z"},
        {"Fresh_Sample_Cache", "bogus", "request timed out", "yesterday", "unknown", "unknown", "stats_query_timeout",
         ""},
        {std::nullopt, "cached_zero", "decode clash api connections response failed: x", long_time, std::nullopt,
         "cached_zero", "stats_response_decode_failed", ""},
    };
    for (const auto& c : cases) {
        traffic_stats::TrafficSnapshot s = bare;
        s.cache_reason = c.cache_reason;
        s.rate_state = c.rate_state;
        s.failure_reason = c.failure;
        s.sampled_at = c.sampled_at;
        const auto o = traffic_snapshot_observation(s);
        ASSERT_TRUE(o.snapshot);
        EXPECT_EQ(o.kind, "snapshot");
        EXPECT_EQ(o.snapshot->cache_reason, c.want_cache) << c.sampled_at;
        EXPECT_EQ(o.snapshot->rate_state, c.want_rate) << c.sampled_at;
        EXPECT_EQ(o.snapshot->failure_reason, c.want_failure) << c.sampled_at;
        EXPECT_EQ(o.snapshot->sampled_at, c.want_sampled_at) << c.sampled_at;
        EXPECT_EQ(o.snapshot->down_rate, 0.0);
        EXPECT_EQ(o.snapshot->up_rate, 0.0);
    }
}

TEST_F(CommandDispatch, TheDnsDebugSnapshotListsItsKeysSortedWithThePhaseDerived) {
    auto done = runtime_state_store::update_runtime_state([](runtime_state_store::LockedRuntimeState& locked) {
        auto& intent = locked.files().intent;
        intent.schema_version = runtime_state::kRuntimeSchemaVersion;
        intent.revision = 3;
        locked.files().snapshot.schema_version = runtime_state::kRuntimeSchemaVersion;
        locked.files().snapshot.runtime_status = runtime_state::RuntimeStatus::Connected;
        locked.files().snapshot.session_active = false;
        locked.files().snapshot.network_change_reason = "wifi changed";
        if (auto w = runtime_state_store::write_runtime_intent(locked.paths().intent, intent); !w) return w;
        return runtime_state_store::write_runtime_snapshot(locked.paths().snapshot, locked.files().snapshot);
    });
    ASSERT_TRUE(done) << done.error();
    const std::string text = call("get_dns_debug_snapshot");
    ASSERT_TRUE(text.starts_with("ok: ")) << text;
    const auto keys = keys_in_order(text.substr(4));
    ASSERT_EQ(keys.size(), 24u);
    EXPECT_EQ(keys.front(), "activeNodeId");
    EXPECT_EQ(keys.back(), "sessionBaseline");
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    const json document = json::parse(text.substr(4));
    EXPECT_EQ(document["runtimeUiPhase"], "reconnecting");
    EXPECT_TRUE(document["activeNodeId"].is_null());
}

TEST_F(CommandDispatch, RequestRulesAreReadBackByteForByteInStoredOrder) {
    EXPECT_EQ(call("get_request_rules"), "ok: []");
    pyrrox::settings::SettingsPatch patch;
    pyrrox::settings::RequestRule odd;
    odd.id = "r\"1";
    odd.pattern = "a\"b\\c\nd\"}]";
    odd.action = pyrrox::settings::RequestRuleAction::Block;
    odd.enabled = true;
    pyrrox::settings::RequestRule plain;
    plain.id = "r2";
    plain.pattern = "*.example.org";
    patch.request_rules = std::vector{odd, plain};
    auto saved = pyrrox::settings::save_settings_snapshot(0, patch);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(call("get_request_rules"),
              "ok: [{\"id\":\"r\\\"1\",\"pattern\":\"a\\\"b\\\\c\\nd\\\"}]\",\"action\":\"block\","
              "\"enabled\":true},{\"id\":\"r2\",\"pattern\":\"*.example.org\",\"action\":\"forceDirect\","
              "\"enabled\":false}]");
    const json rules = ok_json("get_request_rules");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0]["pattern"], odd.pattern);
    EXPECT_EQ(rules[0]["id"], odd.id);
}

}  // namespace
}  // namespace pyrrox::commands::settings
