/*
 * Checks the summary of the network profile policy, first whole and then one node row at a time.
 * The helpers write a node quality store and a settings file on a temporary machine, and the
 * summary, called without arguments, is then compared with what those files should lead to. The
 * machine must therefore exist before the helpers run, and the helpers must run before the summary
 * is asked for. The row test needs no files: it hands summaries built in memory straight to the
 * row function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/build_info.h"
#include "foundation/json/text_reader.h"
#include "services/common/node_quality/quality_store.h"
#include "services/common/settings/settings_store.h"
#include "services/recording/normalizers/network_profile_summary.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_normalizers {
namespace network_profile_summary_test {

using json::Value;
using node_quality::NodeQualitySample;
using node_quality::NodeQualitySummary;
using settings::NetworkProfile;

// JSON has no number for these two, so a row must show null in their place.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Twelve nodes, node-01 fastest.
void write_twelve_nodes() {
    node_quality::NodeQualityStoreFile store;
    for (int i = 1; i <= 12; ++i) {
        // The padding gives ids of one width, so their order as text is their order by number, and
        // node-09 comes before node-10.
        const std::string id = std::string("node-") + (i < 10 ? "0" : "") + std::to_string(i);
        NodeQualitySample sample;
        sample.node_id = id;
        sample.sampled_at = "2026-01-01T00:00:00+00:00";
        sample.source = std::string(node_quality::kClientProbe);
        // The times run from 10 ms for node-01 to 120 ms for node-12, so the expected first eight
        // are 10 to 80.
        sample.rtt_ms = 10.0 * i;
        store.samples_by_node[id].push_back(sample);
    }
    // No other write follows: this call is what makes the samples visible to the summary. A failed
    // assertion returns from this helper, not from the test that called it.
    ASSERT_TRUE(node_quality::serialize_node_quality_store(store));
}

// Written as the store writes its file (a save always stores the kill switch off).
void save(NetworkProfile profile, bool sampling, bool mux) {
    settings::SettingsSnapshot snapshot;
    snapshot.revision = 1;
    snapshot.settings.network_profile = profile;
    snapshot.settings.node_quality_sampling_enabled = sampling;
    snapshot.settings.limited_mux_enabled = mux;
    // "proxy" and "rule" both differ from the defaults, "tun" and "global", so a summary that fell
    // back to the defaults would be noticed.
    snapshot.settings.proxy_type = runtime_state::ProxyType::Proxy;
    snapshot.settings.proxy_mode = runtime_state::ProxyMode::Rule;
    snapshot.settings.kill_switch_enabled = true;
    // The file is written directly because a save through the store would turn the kill switch
    // off, and the summary could then not be shown to report it as on.
    ASSERT_TRUE(write_file_atomically(settings::settings_file_path().value(), snapshot.to_file_text()));
    // Loading the file back proves that it is accepted. Otherwise the summary would use the
    // defaults, and the cases would compare the wrong settings.
    auto loaded = settings::load_app_settings();
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->settings, snapshot.settings);
}

// The values keep the order of the rows, so comparing the result checks the ranking as well as the
// numbers. Each row must hold "rttMs", since a lookup in a const value cannot add it.
std::vector<Value> row_rtts(const Value& summary) {
    std::vector<Value> rtts;
    for (const Value& row : summary["nodeQualityTop"]) rtts.push_back(row["rttMs"]);
    return rtts;
}

TEST(NetworkProfilePolicySummary, FollowsTheStoredSettingsAndNodeQuality) {
    testing::TempMachine machine;
    write_twelve_nodes();
    struct Case {
        NetworkProfile profile;
        bool sampling, mux;
        const char* budget;  // the profile's numbers and the Mux values
    };
    // The Mux limit depends on both the switch and the profile: off gives null, on gives 4 for
    // stable and 8 for throughput. The two stable rows share their other numbers, so neither
    // sampling nor Mux alters the rest of the budget.
    const Case cases[] = {
        {NetworkProfile::Stable, true, false,
         R"({"preferredStreamBudget":48,"policyBufferSizeKb":512,"concurrentProbeLimit":4,"probeTimeoutMs":2500,"limitedMuxConcurrency":null})"},
        {NetworkProfile::Throughput, true, true,
         R"({"preferredStreamBudget":96,"policyBufferSizeKb":1024,"concurrentProbeLimit":8,"probeTimeoutMs":2000,"limitedMuxConcurrency":8})"},
        {NetworkProfile::Stable, false, true,
         R"({"preferredStreamBudget":48,"policyBufferSizeKb":512,"concurrentProbeLimit":4,"probeTimeoutMs":2500,"limitedMuxConcurrency":4})"},
    };
    for (const Case& c : cases) {
        // The settings file is replaced for each case while the twelve nodes stay, so the empty
        // list in the last case comes from the sampling switch and not from a lack of samples.
        save(c.profile, c.sampling, c.mux);
        const Value summary = summarize_network_profile_policy();
        const Value budget = *json::parse(c.budget);
        const char* profile = c.profile == NetworkProfile::Throughput ? "throughput" : "stable";
        // The count catches a key added without a check: five come from the budget text, sixteen
        // are compared by name, and "nodeQualityTop" makes 22.
        EXPECT_EQ(summary.size(), 22u);
        for (const auto& [key, value] : budget.items()) EXPECT_EQ(summary[key], value) << key;
        // The nested object takes its numbers from the same budget text as the top level, so the
        // two cannot drift apart unnoticed. The two probe limits appear at the top level alone.
        const Value expected_stream = {
            {"networkProfile", profile},
            {"preferredStreamBudget", budget["preferredStreamBudget"]},
            {"limitedMuxEnabled", c.mux},
            {"limitedMuxConcurrency", budget["limitedMuxConcurrency"]},
            {"policyBufferSizeKb", budget["policyBufferSizeKb"]},
            {"connIdleSecs", 300},
            {"dataPath", "tcp-only"},
            {"defaultMux", false},
            {"note", "Server UDP unsupported; budget is TCP path only. Default Mux remains off (ADR DATA-005)."}};
        EXPECT_EQ(summary["streamBudget"], expected_stream);
        EXPECT_EQ(summary["networkProfile"], profile);
        EXPECT_EQ(summary["nodeQualitySamplingEnabled"], c.sampling);
        EXPECT_EQ(summary["limitedMuxEnabled"], c.mux);
        EXPECT_EQ(summary["proxyType"], "proxy");
        EXPECT_EQ(summary["proxyMode"], "rule");
        EXPECT_EQ(summary["killSwitchEnabled"], true);
        EXPECT_EQ(summary["connIdleSecs"], 300);
        EXPECT_EQ(summary["appVersion"], std::string(build_info::kVersion));
        EXPECT_EQ(summary["platform"], "windows");
        EXPECT_EQ(summary["evidenceSchema"], "m7-tcp-only-v1");
        EXPECT_EQ(summary["dataPath"], "tcp-only");
        EXPECT_EQ(summary["serverUdpUnsupported"], true);
        EXPECT_EQ(summary["quicFastFail"], true);
        EXPECT_EQ(summary["defaultMux"], false);
        EXPECT_EQ(summary["note"],
                  "Product servers do not support UDP; data path is TCP-only. Default Mux remains off (ADR DATA-005).");
        if (c.sampling) {
            // The first eight of the twelve, ranked from 1, each naming its node.
            EXPECT_EQ(row_rtts(summary), (std::vector<Value>{10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0}));
            // Gluing the number to "node-0" works because the list ends at eight; a longer list
            // would need the padding used when the nodes were written.
            for (std::size_t i = 0; i < summary["nodeQualityTop"].size(); ++i) {
                EXPECT_EQ(summary["nodeQualityTop"][i]["rank"], i + 1);
                EXPECT_EQ(summary["nodeQualityTop"][i]["nodeName"], "node-0" + std::to_string(i + 1));
                EXPECT_EQ(summary["nodeQualityTop"][i].size(), 14u);
                // Only connect probes were ever made: the row says so.
                EXPECT_EQ(summary["nodeQualityTop"][i]["measuredBy"], "tcp-connect-only");
                EXPECT_EQ(summary["nodeQualityTop"][i]["rankingBasis"], "tcp-connect-only-not-proven-to-carry-traffic");
            }
        } else {
            // With sampling off the key stays and holds an empty array, not null.
            EXPECT_EQ(summary["nodeQualityTop"], Value::array());
        }
    }
}

TEST(NetworkProfilePolicySummary, SettingsThatDoNotLoadGiveTheDefaults) {
    testing::TempMachine machine;
    write_twelve_nodes();
    // Each setting saved here is the opposite of its default, so a value surviving from the
    // earlier file would show in the checks below.
    save(NetworkProfile::Throughput, false, true);
    ASSERT_TRUE(write_file_atomically(settings::settings_file_path().value(), "{not settings"));
    // This confirms the precondition: the text must really fail to load, or the test would say
    // nothing about the fallback.
    ASSERT_FALSE(settings::load_app_settings());

    const Value summary = summarize_network_profile_policy();
    EXPECT_EQ(summary.size(), 22u);
    EXPECT_EQ(summary["networkProfile"], "stable");
    EXPECT_EQ(summary["preferredStreamBudget"], 48);
    EXPECT_EQ(summary["nodeQualitySamplingEnabled"], true);
    EXPECT_EQ(summary["limitedMuxEnabled"], false);
    EXPECT_EQ(summary["limitedMuxConcurrency"], nullptr);
    EXPECT_EQ(summary["proxyType"], "tun");
    EXPECT_EQ(summary["proxyMode"], "global");
    EXPECT_EQ(summary["killSwitchEnabled"], false);
    // Sampling is on by default, so the stored nodes are listed even though the settings could not
    // be read, again cut from twelve to eight.
    EXPECT_EQ(summary["nodeQualityTop"].size(), 8u);
}

TEST(NetworkProfilePolicySummary, NodeQualityRows) {
    struct Case {
        NodeQualitySummary summary;
        const char* row;
    };
    // The loss rate and the sample count are the same in each row, so the differences come from
    // the arguments: whether there is a connect time or a bandwidth, and whether the numbers are
    // finite.
    auto make = [](std::optional<double> rtt, std::optional<double> bandwidth, double score, double failure) {
        NodeQualitySummary s;
        s.node_id = "Tokyo 2";
        s.rtt_ms = rtt;
        s.loss_rate = 0.25;
        s.bandwidth_hint_mbps = bandwidth;
        s.failure_rate = failure;
        s.sample_count = 3;
        s.score = score;
        return s;
    };
    NodeQualitySummary with_texts = make(12.5, std::nullopt, 40.0, 0.0);
    with_texts.last_sampled_at = "2026-01-01T00:00:00+00:00";
    with_texts.last_error_class = "timeout";
    with_texts.current_error_class = "timeout";
    with_texts.loss_rate = kInf;
    // A node only ever connected to says so, beside its connect times.
    NodeQualitySummary connect_only = make(0.1, std::nullopt, 0.1, 0.0);
    // The other summaries leave this member as constructed, and their rows read
    // "tcp-connect-and-traffic".
    connect_only.measured_by = "tcp-connect-only";
    // What decides the basis is whether a connect time is present, not whether it can be written:
    // NaN gives a null "rttMs", yet the row stays comparable. Without a connect time the score of
    // 7.0 is withheld as null, and the basis depends on the bandwidth: 50.0 gives the throughput
    // one, none gives insufficient evidence.
    const Case cases[] = {
        {connect_only,
         R"({"rank":2,"nodeName":"Tokyo 2","score":0.1,"scoreComparable":true,"rankingBasis":"tcp-connect-only-not-proven-to-carry-traffic","rttMs":0.1,"lossRate":0.25,"bandwidthHintMbps":null,"failureRate":0.0,"sampleCount":3,"lastSampledAt":null,"lastErrorClass":null,"currentErrorClass":null,"measuredBy":"tcp-connect-only"})"},
        {with_texts,
         R"({"rank":2,"nodeName":"Tokyo 2","score":40.0,"scoreComparable":true,"rankingBasis":"local-rtt-and-failure","rttMs":12.5,"lossRate":null,"bandwidthHintMbps":null,"failureRate":0.0,"sampleCount":3,"lastSampledAt":"2026-01-01T00:00:00+00:00","lastErrorClass":"timeout","currentErrorClass":"timeout","measuredBy":"tcp-connect-and-traffic"})"},
        {make(kNaN, 5.0, kInf, kNaN),
         R"({"rank":2,"nodeName":"Tokyo 2","score":null,"scoreComparable":true,"rankingBasis":"local-rtt-and-failure","rttMs":null,"lossRate":0.25,"bandwidthHintMbps":5.0,"failureRate":null,"sampleCount":3,"lastSampledAt":null,"lastErrorClass":null,"currentErrorClass":null,"measuredBy":"tcp-connect-and-traffic"})"},
        {make(std::nullopt, 50.0, 7.0, 0.5),
         R"({"rank":2,"nodeName":"Tokyo 2","score":null,"scoreComparable":false,"rankingBasis":"throughput-only-not-comparable-to-rtt","rttMs":null,"lossRate":0.25,"bandwidthHintMbps":50.0,"failureRate":0.5,"sampleCount":3,"lastSampledAt":null,"lastErrorClass":null,"currentErrorClass":null,"measuredBy":"tcp-connect-and-traffic"})"},
        {make(std::nullopt, std::nullopt, 7.0, -kInf),
         R"({"rank":2,"nodeName":"Tokyo 2","score":null,"scoreComparable":false,"rankingBasis":"insufficient-local-quality-evidence","rttMs":null,"lossRate":0.25,"bandwidthHintMbps":null,"failureRate":null,"sampleCount":3,"lastSampledAt":null,"lastErrorClass":null,"currentErrorClass":null,"measuredBy":"tcp-connect-and-traffic"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(node_quality_row(c.summary, 2), *json::parse(c.row)) << c.row;
}

}  // namespace network_profile_summary_test
}  // namespace pyrrox::diagnostic_normalizers
