// The TCP-only evidence section: the run's settings copy before the policy
// summary, exact data-path words, the budget only as a non-negative integer of
// the summary, the summary read once after the clock and moved into the
// bundle; and the real summary of settings the settings store wrote.
#include "services/diagnostics/sections/tcp_only_evidence_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "foundation/atomic_file.h"
#include "foundation/json/text_reader.h"
#include "services/common/settings/settings_store.h"
#include "support/fake_time.h"
#include "support/temp_machine.h"

namespace pyrrox::diagnostic_sections {
namespace tcp_only_evidence_section_test {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

// These tests feed the section builder a hand-made RunnerInput and policy summary, then check its
// five items by position. Most go through build(), which injects the summary as a callback and a
// clock that nothing advances, so the result rests on those two inputs alone. One test passes its
// own callback to observe when and how often it runs. The last uses the overload without a
// callback, whose summary comes from settings written to disk and loaded first. parsed()
// dereferences the parse result unchecked, so its text must be valid JSON.
Value parsed(const std::string& text) { return *json::parse(text); }

// What the real summary holds, trimmed to the keys the section reads.
Value policy_summary() {
    // Sampling is off while limited mux and the kill switch are on, so a test can tell a value
    // taken from here from the section's own default, such as limitedMux=false.
    return parsed(R"({"networkProfile":"throughput","nodeQualitySamplingEnabled":false,"limitedMuxEnabled":true,
        "killSwitchEnabled":true,"preferredStreamBudget":96,"serverUdpUnsupported":true,"dataPath":"tcp-only",
        "evidenceSchema":"m7-tcp-only-v1","streamBudget":{"profile":"throughput"},"nodeQualityTop":[{"rank":1}]})");
}

// The callback returns a copy, so a builder that moves from its result leaves the caller's summary
// intact for later comparison. Capturing by reference is enough because the summary outlives the
// call.
DiagnosticSection build(const RunnerInput& input, const Value& summary) {
    FakeTime time;
    return build_tcp_only_evidence_section(input, [&] { return summary; }, time);
}

TEST(TcpOnlyEvidenceSection, DerivedValuesFirstMatchAndExactTexts) {
    // Each value is looked up separately, so one row can mix sources: with settings of stable and
    // false and a summary budget of 96, the message reads stable, 96, false. A value of the wrong
    // type counts as absent, so a profile of 5 falls through to the summary's throughput, or to
    // stable when the summary is the number 7. Budgets of -4 and 96.0 both become 0.
    const struct {
        const char* name;
        const char* settings;
        const char* config_summary;
        Value summary;
        // A wrong or differently cased path word gives Fail. The right word with
        // serverUdpUnsupported false gives only Warn. When no source names a path, the defaults
        // count as TCP-only and give Pass.
        DiagnosticStatus data_path;
        const char* data_path_message;
        const char* budget_message;
        // Follows the budget alone: 96 passes and the fallback 0 is Limited, whatever the profile
        // or mux value.
        DiagnosticStatus budget;
    } rows[] = {
        {"null settings take the summary", "null", "null", policy_summary(), DiagnosticStatus::Pass,
         "Data path is TCP-only; product servers do not support UDP",
         "networkProfile=throughput, preferredStreamBudget=96, limitedMux=true", DiagnosticStatus::Pass},
        {"the settings copy comes first",
         R"({"networkProfile":"stable","limitedMuxEnabled":false,"nodeQualitySamplingEnabled":true})", "null",
         policy_summary(), DiagnosticStatus::Pass, "Data path is TCP-only; product servers do not support UDP",
         "networkProfile=stable, preferredStreamBudget=96, limitedMux=false", DiagnosticStatus::Pass},
        {"a number as profile falls to the summary", R"({"networkProfile":5,"limitedMuxEnabled":"yes"})", "null",
         policy_summary(), DiagnosticStatus::Pass, "Data path is TCP-only; product servers do not support UDP",
         "networkProfile=throughput, preferredStreamBudget=96, limitedMux=true", DiagnosticStatus::Pass},
        {"nothing anywhere: the defaults", R"({"networkProfile":5})", "null", Value(7), DiagnosticStatus::Pass,
         "Data path is TCP-only; product servers do not support UDP",
         "networkProfile=stable, preferredStreamBudget=0, limitedMux=false", DiagnosticStatus::Limited},
        {"the data path word is exact", "null", R"({"remarks":{"quicPolicy":{"dataPath":"TCP-only"}}})",
         policy_summary(), DiagnosticStatus::Fail, "Data path evidence is incomplete or not TCP-only",
         "networkProfile=throughput, preferredStreamBudget=96, limitedMux=true", DiagnosticStatus::Pass},
        {"a quic policy over the summary", "null",
         R"({"remarks":{"quicPolicy":{"dataPath":"tcp-only","serverUdpUnsupported":false}}})", policy_summary(),
         DiagnosticStatus::Warn, "Data path evidence is incomplete or not TCP-only",
         "networkProfile=throughput, preferredStreamBudget=96, limitedMux=true", DiagnosticStatus::Pass},
        {"a quic policy that is no object is no source", "null", R"({"remarks":{"quicPolicy":"tcp"}})",
         parsed(R"({"dataPath":"udp","preferredStreamBudget":-4})"), DiagnosticStatus::Fail,
         "Data path evidence is incomplete or not TCP-only",
         "networkProfile=stable, preferredStreamBudget=0, limitedMux=false", DiagnosticStatus::Limited},
        {"a fractional budget is none", "null", "null", parsed(R"({"preferredStreamBudget":96.0})"),
         DiagnosticStatus::Pass, "Data path is TCP-only; product servers do not support UDP",
         "networkProfile=stable, preferredStreamBudget=0, limitedMux=false", DiagnosticStatus::Limited},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RunnerInput input;
        input.settings = parsed(row.settings);
        // The text null leaves the run without a quicPolicy, so the data path comes from the
        // policy summary or the defaults.
        input.sing_box_config_summary_after = parsed(row.config_summary);
        const DiagnosticSection section = build(input, row.summary);
        ASSERT_EQ(section.items.size(), 5u);
        EXPECT_EQ(section.items[0].status, row.data_path);
        EXPECT_EQ(section.items[0].message, row.data_path_message);
        EXPECT_EQ(section.items[1].status, row.budget);
        EXPECT_EQ(section.items[1].message, row.budget_message);
        // Holds in every row, including those whose message says limitedMux=true, so defaultMux
        // does not follow the limited mux setting.
        EXPECT_EQ(section.items[1].details["defaultMux"], Value(false));
    }
}

// The inputs overlap on purpose, so the expected details show which source wins for each key.
TEST(TcpOnlyEvidenceSection, DetailsCopyTheSummaryAndTheBundleIsItWhole) {
    RunnerInput input;
    input.app_version = "1.2.3";
    // The after-connect runtime below says proxy for the same key, and the expected tun shows that
    // the settings copy wins.
    input.settings = parsed(R"({"proxyType":"tun"})");
    // The after-connect runtime has no runtimeStatus at first, so the expected idle can only come
    // from this earlier snapshot.
    input.before_runtime = parsed(R"({"runtimeStatus":"idle"})");
    input.after_runtime = parsed(R"({"proxyType":"proxy","proxyMode":"rule"})");
    // An array is no usable policy, so the path still comes from the summary, yet the details
    // carry the raw [1] as evidence.
    input.sing_box_config_summary_after = parsed(R"({"remarks":{"quicPolicy":[1]}})");
    const DiagnosticSection section = build(input, policy_summary());

    std::vector<std::string> names;
    for (const auto& item : section.items) {
        names.push_back(item.name);
        EXPECT_FALSE(item.details.contains("reasonCategory")) << item.name;
    }
    // The order matters as well as the names, because the other checks pick items by index.
    EXPECT_EQ(names, (std::vector<std::string>{"tcp-only-data-path", "network-profile-budget", "node-quality-sampling",
                                               "runtime-proxy-context", "m7-tcp-only-evidence-bundle"}));
    EXPECT_EQ(section.key, "tcp-only-evidence");
    EXPECT_EQ(section.title, "TCP-Only / M7 Evidence");
    EXPECT_EQ(section.items[0].details,
              parsed(R"({"dataPath":"tcp-only","serverUdpUnsupported":true,"quicPolicy":[1],
                         "evidenceSchema":"m7-tcp-only-v1"})"));
    EXPECT_EQ(section.items[1].details["streamBudget"], parsed(R"({"profile":"throughput"})"));
    // The settings here say nothing about sampling, so the summary's false decides and the item is
    // Limited rather than failed.
    EXPECT_EQ(section.items[2].status, DiagnosticStatus::Limited);
    EXPECT_EQ(section.items[2].message, "Node quality sampling is disabled");
    EXPECT_EQ(section.items[2].details["nodeQualityTop"], parsed(R"([{"rank":1}])"));
    EXPECT_EQ(section.items[3].details,
              parsed(R"({"runtimeStatus":"idle","proxyType":"tun","proxyMode":"rule","killSwitchEnabled":true,
                         "appVersion":"1.2.3"})"));
    // The bundle must equal the whole summary, including keys that other items also show.
    EXPECT_EQ(section.items[4].details, policy_summary());

    // An empty summary: nulls and an empty list, never a missing key.
    input.after_runtime = parsed(R"({"runtimeStatus":"connected"})");
    // The three snapshots now disagree: idle before, connected after, stopped at the end. The
    // expected connected shows that the after-connect one wins over both.
    input.final_runtime = parsed(R"({"runtimeStatus":"stopped"})");
    const DiagnosticSection bare = build(input, Value::object());
    EXPECT_EQ(bare.items[0].details["evidenceSchema"], Value(nullptr));
    EXPECT_EQ(bare.items[1].details["streamBudget"], Value(nullptr));
    EXPECT_EQ(bare.items[2].details["nodeQualityTop"], Value::array());
    // With no sampling flag in the settings or the summary, sampling counts as enabled, so the
    // item passes even though its list is empty.
    EXPECT_EQ(bare.items[2].status, DiagnosticStatus::Pass);
    EXPECT_EQ(bare.items[3].details["runtimeStatus"], Value("connected"));
    // Replacing the after-connect runtime removed the only proxyMode, so the key stays with a null
    // value.
    EXPECT_EQ(bare.items[3].details["proxyMode"], Value(nullptr));
    EXPECT_EQ(bare.items[3].details["killSwitchEnabled"], Value(nullptr));
}

TEST(TcpOnlyEvidenceSection, TheSummaryIsReadOnceAfterTheClock) {
    FakeTime time;
    int calls = 0;
    const DiagnosticSection section = build_tcp_only_evidence_section(
        RunnerInput{},
        [&] {
            ++calls;
            // Time moves only inside the callback. A start time taken after the call would give a
            // duration of 0 instead of 40.
            time.advance(std::chrono::milliseconds(40));
            return policy_summary();
        },
        time);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(section.duration_ms, 40u);
}

TEST(TcpOnlyEvidenceSection, OverTheSettingsTheStoreWrote) {
    pyrrox::testing::TempMachine machine;
    settings::SettingsSnapshot snapshot;
    snapshot.revision = 1;
    // Throughput differs from the section's fallback profile, stable, so seeing it in the message
    // proves that the stored settings were reached.
    snapshot.settings.network_profile = settings::NetworkProfile::Throughput;
    snapshot.settings.limited_mux_enabled = false;
    ASSERT_TRUE(write_file_atomically(settings::settings_file_path().value(), snapshot.to_file_text()));
    // Loading must follow the write, since the section's own summary is built from the loaded
    // settings.
    ASSERT_TRUE(settings::load_app_settings());

    RunnerInput input;
    // Null settings remove the source that would win over the summary, leaving the stored file to
    // supply the profile and mux value.
    input.settings = Value(nullptr);
    FakeTime time;
    const DiagnosticSection section = build_tcp_only_evidence_section(input, time);
    // The test never sets a budget, so 96 is what the real summary reports for these settings.
    EXPECT_EQ(section.items[1].message, "networkProfile=throughput, preferredStreamBudget=96, limitedMux=false");
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Pass);
    EXPECT_EQ(section.items[4].details["evidenceSchema"], Value("m7-tcp-only-v1"));
}

}  // namespace tcp_only_evidence_section_test
}  // namespace pyrrox::diagnostic_sections
