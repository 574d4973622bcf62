// The connectivity section: which target list is taken, the ownership cases
// as one table, the per-target rows and details, the placeholder, and the
// DNS anomaly judged on the local proxy's targets only.
#include "services/diagnostics/sections/connectivity_section.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/text_reader.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections {
namespace connectivity_section_test {

using diagnostic_model::DiagnosticCheckResult;
using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

Value parsed(const std::string& text) { return *json::parse(text); }

const Value kConnected = parsed(R"({"runtimeStatus": "Connected", "sessionActive": true})");
const Value kOff = parsed(R"({"runtimeStatus": "off", "sessionActive": false})");
const char* kTwoTargets = R"([{"key": "bing", "reachable": true}, {"key": "google", "reachable": false,
    "error": "connection timed out"}])";

DiagnosticSection build(const RunnerInput& input) {
    FakeTime time;
    return build_connectivity_section(input, time);
}

RunnerInput local_proxy_input(const Value& after_runtime, const char* targets, const char* observation = nullptr) {
    RunnerInput input;
    input.after_runtime = after_runtime;
    input.proxy_diagnostics_after = Value{{"localProxy", {{"targets", parsed(targets)}, {"port", 22109}}}};
    if (observation != nullptr) input.proxy_diagnostics_after["sessionObservation"] = parsed(observation);
    return input;
}

TEST(ConnectivitySection, OwnershipDecidesWhatAnAnsweringTargetProves) {
    const struct {
        Value runtime;
        const char* observation;  // none: the key is absent
        DiagnosticStatus reachable;
        const char* attribution;
    } rows[] = {
        {kConnected, nullptr, DiagnosticStatus::Pass, "runtime-snapshot-consistent-not-per-request-owned"},
        {kConnected, R"({"consistentBoundaryOwnership": true})", DiagnosticStatus::Pass,
         "stable-boundary-ownership-not-per-request-trace"},
        {kConnected, R"({"consistentBoundaryOwnership": false})", DiagnosticStatus::Limited,
         "runtime-snapshot-consistent-not-per-request-owned"},
        {kConnected, R"({"consistentBoundaryOwnership": "true"})", DiagnosticStatus::Limited,
         "runtime-snapshot-consistent-not-per-request-owned"},
        {kConnected, "null", DiagnosticStatus::Limited, "runtime-snapshot-consistent-not-per-request-owned"},
        {kOff, R"({"consistentBoundaryOwnership": true})", DiagnosticStatus::Limited,
         "stable-boundary-ownership-not-per-request-trace"},
        {kOff, nullptr, DiagnosticStatus::Limited, "unproven-no-connected-runtime"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.runtime.dump() + " " + (row.observation ? row.observation : "(none)"));
        const DiagnosticSection section = build(local_proxy_input(row.runtime, kTwoTargets, row.observation));
        ASSERT_EQ(section.items.size(), 2u);
        const DiagnosticCheckResult& bing = section.items[0];
        const DiagnosticCheckResult& google = section.items[1];
        EXPECT_EQ(bing.name, "bing");
        EXPECT_EQ(bing.status, row.reachable);
        EXPECT_EQ(bing.message, row.reachable == DiagnosticStatus::Pass
                                    ? "Probe target is reachable"
                                    : "Target responded, but stable Pyrrox session and proxy-port ownership were not "
                                      "confirmed; node health is not proven");
        EXPECT_EQ(bing.details["reasonCategory"],
                  row.reachable == DiagnosticStatus::Pass ? "functional" : "observability");
        EXPECT_EQ(google.status, DiagnosticStatus::Warn);
        EXPECT_EQ(google.message, "Probe target is not reachable; this is diagnostic data only");
        EXPECT_EQ(google.details["reasonCategory"], "environment");
        const Value expected_observation = row.observation ? parsed(row.observation) : Value(nullptr);
        for (const DiagnosticCheckResult& check : section.items) {
            EXPECT_EQ(check.details["source"], "localProxyDiagnostics");
            EXPECT_EQ(check.details["sessionAttribution"], row.attribution);
            EXPECT_EQ(check.details["runtimeSessionConsistent"], row.runtime == kConnected);
            EXPECT_EQ(check.details["sessionObservation"], expected_observation);
            EXPECT_EQ(check.details["runtimeAtObservation"], row.runtime);
            EXPECT_EQ(check.details["confidence"], "medium");
            EXPECT_EQ(check.details["evidenceSource"], "proxyProbe");
            EXPECT_EQ(check.details.size(), 9u);
        }
        EXPECT_EQ(google.details["target"], parsed(kTwoTargets)[1]);
        EXPECT_EQ(section.key, "connectivity");
        EXPECT_EQ(section.title, "Reachability Probes");
    }
}

// A site the build has no address for was never asked: limited with the
// probe's own reason, whatever the ownership, never an unreachable site.
TEST(ConnectivitySection, ASiteNotInThisBuildIsLimitedNotUnreachable) {
    const char* targets = R"([{"key": "taobao", "url": "", "reachable": false,
        "error": "connectivity site URL is not available in this build"},
        {"key": "bing", "reachable": false, "error": "connection timed out"}])";
    for (const Value& runtime : {kConnected, kOff}) {
        SCOPED_TRACE(runtime.dump());
        const DiagnosticSection section = build(local_proxy_input(runtime, targets));
        ASSERT_EQ(section.items.size(), 2u);
        const DiagnosticCheckResult& taobao = section.items[0];
        EXPECT_EQ(taobao.name, "taobao");
        EXPECT_EQ(taobao.status, DiagnosticStatus::Limited);
        EXPECT_EQ(taobao.message, "connectivity site URL is not available in this build");
        EXPECT_EQ(taobao.details["reasonCategory"], "observability");
        EXPECT_EQ(taobao.details["target"], parsed(targets)[0]);
        // A site that was asked and did not answer is still reported so.
        EXPECT_EQ(section.items[1].status, DiagnosticStatus::Warn);
        EXPECT_EQ(section.items[1].message, "Probe target is not reachable; this is diagnostic data only");
    }
}

TEST(ConnectivitySection, TheRuntimesOwnProbeOrThePlaceholder) {
    RunnerInput input = local_proxy_input(kConnected, "[]");
    input.after_runtime["probeResult"] = parsed(R"({"targets": [{"key": "a", "reachable": true,
        "error": "dns error: no such host"}, 5, {"reachable": "true"}], "at": 1})");
    const DiagnosticSection section = build(input);
    ASSERT_EQ(section.items.size(), 3u);  // no anomaly from the runtime's own probe
    EXPECT_EQ(section.items[0].status, DiagnosticStatus::Pass);
    EXPECT_EQ(section.items[0].details["source"], "runtime");
    EXPECT_EQ(section.items[1].name, "unknown");
    EXPECT_EQ(section.items[1].status, DiagnosticStatus::Warn);
    EXPECT_EQ(section.items[1].details["target"], 5);
    EXPECT_EQ(section.items[2].name, "unknown");
    EXPECT_EQ(section.items[2].status, DiagnosticStatus::Warn);

    for (const char* probe : {"absent", R"({"targets": []})", R"("done")"}) {
        RunnerInput none = local_proxy_input(kConnected, "[]");
        if (std::string(probe) != "absent") none.after_runtime["probeResult"] = parsed(probe);
        const DiagnosticSection placeholder = build(none);
        ASSERT_EQ(placeholder.items.size(), 1u);
        const DiagnosticCheckResult& check = placeholder.items[0];
        EXPECT_EQ(check.name, "probe-result");
        EXPECT_EQ(check.status, DiagnosticStatus::Limited);
        EXPECT_EQ(check.message, "No reachability target details were collected");
        const Value expected_probe = std::string(probe) == R"({"targets": []})" ? parsed(probe) : Value(nullptr);
        EXPECT_EQ(check.details, (Value{{"source", "runtime"}, {"probe", expected_probe},
                                        {"reasonCategory", "observability"}, {"confidence", "medium"},
                                        {"evidenceSource", "proxyProbe"}}))
            << probe;
        EXPECT_EQ(placeholder.status, DiagnosticStatus::Limited);
    }
}

TEST(ConnectivitySection, TheDnsAnomalyOnTheLocalProxysTargetsOnly) {
    const char* targets = R"([{"key": "bing", "reachable": true, "error": "dns error: failed"},
        {"key": "github", "reachable": false, "error": "error trying to connect: No Such Host is known"},
        {"reachable": true}, {"key": "google", "reachable": false, "error": "connection timed out"}])";
    const RunnerInput input = local_proxy_input(kConnected, targets);
    const DiagnosticSection section = build(input);
    ASSERT_EQ(section.items.size(), 5u);
    const DiagnosticCheckResult& anomaly = section.items.back();
    EXPECT_EQ(anomaly.name, "runtime-dns-partial-anomaly");
    EXPECT_EQ(anomaly.status, DiagnosticStatus::Warn);
    EXPECT_EQ(anomaly.message, "Some proxy probe targets succeeded, but other domains failed with DNS no-record errors");
    EXPECT_EQ(anomaly.details, parsed(std::string(R"({"reachableTargets": ["bing"], "dnsNoRecordTargets": [
        {"key": "bing", "error": "dns error: failed"},
        {"key": "github", "error": "error trying to connect: No Such Host is known"}],
        "localProxyProbe": )") + input.proxy_diagnostics_after["localProxy"].dump() + R"(,
        "reasonCategory": "functional", "confidence": "high", "evidenceSource": "proxyProbe"})"));

    // No reachable key, or no no-record error: no anomaly.
    for (const char* without : {R"([{"reachable": true}, {"key": "g", "error": "no such host"}])",
                                R"([{"key": "b", "reachable": true}, {"key": "g", "error": "timed out"}])"}) {
        const DiagnosticSection quiet = build(local_proxy_input(kConnected, without));
        EXPECT_EQ(quiet.items.size(), 2u) << without;
        EXPECT_NE(quiet.items.back().name, "runtime-dns-partial-anomaly");
    }
}

}  // namespace connectivity_section_test
}  // namespace pyrrox::diagnostic_sections
