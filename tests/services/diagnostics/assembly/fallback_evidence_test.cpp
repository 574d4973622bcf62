// The fallback report's evidence and its three projections: defaults for any
// document, presence flags, trace forms, the log and summary fallbacks, the
// fixed name lists with numbers keeping their kind, and the normaliser's pass.
#include "services/diagnostics/assembly/fallback_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/writer.h"
#include "services/diagnostics/assembly/fallback_summaries.h"

namespace pyrrox::diagnostic_assembly {
namespace fallback_evidence_test {

using json::Value;

// Keys come back in the object's own iteration order, so comparing the result with a literal list
// pins both the set of names and their order.
std::vector<std::string> keys_of(const Value& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// An object with no members passes as well, so a size check beside this one is what shows that the
// null members are really there.
bool all_null(const Value& object) {
    for (const auto& [key, value] : object.items()) {
        if (!value.is_null()) return false;
    }
    return true;
}

// An array, a bare string and an empty object all lack every name the builder looks for. Each must
// still give the full shape without throwing, so a reader of the report can index any member.
TEST(FallbackEvidence, AnyDocumentGivesEveryMember) {
    for (const Value& input : {Value::array({1, 2}), Value("text"), Value::object()}) {
        SCOPED_TRACE(json::to_compact(input));
        const Value evidence = build_fallback_evidence(input);
        // The list is exact and in key order: a member added to the evidence, removed or renamed
        // has to be changed here too.
        EXPECT_EQ(keys_of(evidence),
                  (std::vector<std::string>{"afterRuntime", "beforeRuntime", "connectionAttemptResult",
                                            "diagnosticTimeline", "finalRuntime", "nodeSelectionInvariant",
                                            "recoveryResult", "runtimeAttemptTrace", "singBoxConfigStatus",
                                            "singBoxDiagnosticLogs", "singBoxRuleChecks", "tcpThroughputComparison",
                                            "temporaryConnectionUsed", "throughputProbe"}));
        EXPECT_EQ(evidence["throughputProbe"].size(), 61u);
        EXPECT_TRUE(all_null(evidence["throughputProbe"]));
        for (const char* runtime : {"beforeRuntime", "afterRuntime", "finalRuntime"}) {
            EXPECT_EQ(evidence[runtime].size(), 10u) << runtime;
            EXPECT_TRUE(all_null(evidence[runtime])) << runtime;
        }
        EXPECT_EQ(evidence["nodeSelectionInvariant"].size(), 18u);
        EXPECT_TRUE(all_null(evidence["nodeSelectionInvariant"]));
        // The two presence flags default to false while the other seven members default to null,
        // because an absent error is already a definite answer and an absent status is not.
        EXPECT_EQ(evidence["connectionAttemptResult"],
                  (Value{{"baselineDesiredRunning", nullptr}, {"baselineRuntimeStatus", nullptr},
                         {"baselineSessionActive", nullptr}, {"diagnosticOwnedIntentRevision", nullptr},
                         {"errorPresent", false}, {"hostStartErrorPresent", false}, {"reason", nullptr},
                         {"status", nullptr}, {"traceStatus", nullptr}}));
        // The comparison built for the evidence carries its own probe list of 27 names, narrower
        // than the 61 of the full throughput probe.
        const Value& comparison = evidence["tcpThroughputComparison"];
        EXPECT_EQ(comparison["probe"].size(), 27u);
        EXPECT_TRUE(all_null(comparison["probe"]));
        EXPECT_TRUE(comparison["logEvidence"].is_null());
        // Null rather than false: without a probe it is not known whether the local proxy was
        // used.
        EXPECT_TRUE(comparison["comparisonScope"]["currentProbeViaLocalProxy"].is_null());
        const std::string text = json::to_compact(evidence);
        // These checks read the serialised text, so they cover the order in which members are
        // written as well as their presence. For example, "te" sorts before "th", which puts
        // throughputProbe after temporaryConnectionUsed.
        EXPECT_EQ(text.find("{\"afterRuntime\""), 0u);
        EXPECT_LT(text.find("\"p10Mbps\""), text.find("\"p50Mbps\""));
        EXPECT_GT(text.rfind("\"throughputProbe\":"), text.rfind("\"temporaryConnectionUsed\":"));
    }
}

// The flags tell that an error was recorded without carrying it. Only a missing or null member
// counts as absent; false, an empty string and 0 all count as present, so a truthiness test in the
// projection would fail here.
TEST(FallbackEvidence, TheAttemptsFlagsAndTraceStatus) {
    const struct {
        const char* name;
        Value attempt;
        bool error, host;
        Value trace;
    } rows[] = {
        {"NullIsAbsent", {{"error", nullptr}, {"hostStartError", nullptr}}, false, false, nullptr},
        {"FalseAndEmptyArePresent", {{"error", false}, {"hostStartError", ""}}, true, true, nullptr},
        {"Absent", {{"status", "failed"}}, false, false, nullptr},
        {"ZeroIsPresent", {{"error", 0}}, true, false, nullptr},
        {"TraceStatus", {{"trace", {{"status", "timedOut"}}}}, false, false, "timedOut"},
        {"TraceWithoutStatus", {{"trace", {{"phase", 1}}}}, false, false, nullptr},
        {"TraceAsText", {{"trace", "status"}}, false, false, nullptr},
        {"NotAnObject", "failed", false, false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The attempt is wrapped as it would sit in a whole document. In the last row it is plain
        // text, and in TraceAsText the trace is; both must fall back to the defaults.
        const Value record = fallback_connection_attempt(Value{{"connectionAttemptResult", row.attempt}});
        EXPECT_EQ(record["errorPresent"], row.error);
        EXPECT_EQ(record["hostStartErrorPresent"], row.host);
        EXPECT_EQ(record["traceStatus"], row.trace);
        // The raw members are reduced to the flags and the trace status, and must not appear
        // beside them.
        EXPECT_FALSE(record.contains("error") || record.contains("trace") || record.contains("hostStartError"));
    }
    // Five of these members are copied as given and "other" is dropped. With two false flags, a
    // null traceStatus and a null diagnosticOwnedIntentRevision, that makes the nine members
    // checked below.
    const Value skipped = fallback_connection_attempt(
        Value{{"connectionAttemptResult",
               {{"status", "skipped"}, {"reason", "baseline-runtime-not-off"}, {"baselineRuntimeStatus", "error"},
                {"baselineDesiredRunning", true}, {"baselineSessionActive", false}, {"other", 1}}}});
    EXPECT_EQ(skipped["status"], "skipped");
    EXPECT_EQ(skipped["reason"], "baseline-runtime-not-off");
    EXPECT_EQ(skipped["baselineRuntimeStatus"], "error");
    EXPECT_EQ(skipped["baselineDesiredRunning"], true);
    EXPECT_EQ(skipped["baselineSessionActive"], false);
    EXPECT_EQ(skipped.size(), 9u);
}

// The choice between the current and the legacy name goes by whether the key is present, not by
// whether its value is useful.
TEST(FallbackEvidence, LogAndSummaryFallbacks) {
    const Value xray_logs = {{"captured", true}};
    const struct {
        const char* name;
        Value input;
        Value logs;
    } logs[] = {
        {"CurrentNullWins", {{"singBoxDiagnosticLogs", nullptr}, {"xrayDiagnosticLogs", xray_logs}}, nullptr},
        {"LegacyWhenAbsent", {{"xrayDiagnosticLogs", xray_logs}}, xray_logs},
        {"BothObjects", {{"singBoxDiagnosticLogs", {{"captured", false}}}, {"xrayDiagnosticLogs", xray_logs}},
         {{"captured", false}}},
        {"KernelNameNeverRead", {{"kernelDiagnosticLogs", xray_logs}}, nullptr},
    };
    for (const auto& row : logs) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(build_fallback_evidence(row.input)["singBoxDiagnosticLogs"], row.logs);
        // The comparison resolves the logs by the same rule, so the two places in a report cannot
        // disagree about them.
        EXPECT_EQ(build_fallback_throughput_comparison(row.input)["logEvidence"], row.logs);
    }

    // Status and rule checks fall back each on its own, null counting as found.
    const Value rules = {{"hasDnsHijackRule", true}};
    // The current summary has a status but no routing, so the status is taken from it and the rule
    // checks from the legacy summary. Choosing one summary for both would lose the rules or give
    // "legacy" as the status.
    const Value mixed = build_fallback_evidence(
        {{"singBoxConfigSummaryAfter", {{"status", "ok"}}},
         {"xrayConfigSummaryAfter", {{"status", "legacy"}, {"routing", {{"ruleChecks", rules}}}}},
         {"kernelConfigSummaryAfter", {{"status", "kernel"}}}});
    EXPECT_EQ(mixed["singBoxConfigStatus"], "ok");
    EXPECT_EQ(mixed["singBoxRuleChecks"], rules);
    // A null status in the current summary ends the search, so "legacy" must not show through.
    const Value null_status = build_fallback_evidence(
        {{"singBoxConfigSummaryAfter", {{"status", nullptr}}}, {"xrayConfigSummaryAfter", {{"status", "legacy"}}}});
    EXPECT_TRUE(null_status["singBoxConfigStatus"].is_null());
    EXPECT_TRUE(build_fallback_evidence({{"kernelConfigSummaryAfter", {{"status", "k"}}}})["singBoxConfigStatus"]
                    .is_null());
}

TEST(FallbackEvidence, NamedMembersOnlyAndNumbersKeepTheirKind) {
    // The values differ in kind on purpose: a fraction, an unsigned and a negative integer, an
    // unsorted array, a nested object and one name that is on no list.
    const Value probe = {{"averageMbps", 12.5}, {"contentLength", std::uint64_t{1048576}}, {"bodyBytes", -3},
                         {"sampleWindows", {3, 1, 2}}, {"status", "timeout"}, {"viaLocalProxy", true},
                         {"qualityBaselineBefore", {{"selectedSummary", 1}}}, {"peakRateUnlisted", 99}};
    const Value input = {{"throughputProbe", probe}};

    const Value evidence = build_fallback_evidence(input);
    EXPECT_FALSE(evidence["throughputProbe"].contains("peakRateUnlisted"));
    // The stored kind is checked, not just the value: a copy made through a double or a signed
    // integer would fail here.
    EXPECT_TRUE(evidence["throughputProbe"]["contentLength"].is_number_unsigned());
    EXPECT_TRUE(evidence["throughputProbe"]["bodyBytes"].is_number_integer());
    EXPECT_EQ(evidence["throughputProbe"]["averageMbps"], 12.5);
    // The windows keep their order; sorting them would give 1, 2, 3.
    EXPECT_EQ(evidence["throughputProbe"]["sampleWindows"], (Value{3, 1, 2}));

    const Value comparison = build_fallback_throughput_comparison(input);
    EXPECT_EQ(keys_of(comparison), (std::vector<std::string>{"comparisonScope", "confidence", "logEvidence", "message",
                                                             "primaryDiagnosis", "probe", "qualityBaselineBefore",
                                                             "schema", "status"}));
    EXPECT_EQ(comparison["schema"], "tcp-throughput-comparison-v1");
    EXPECT_EQ(comparison["status"], "limited");
    EXPECT_EQ(comparison["primaryDiagnosis"], "report_generation_failed");
    // The message is pinned by its length in bytes, so rewording it to another length means
    // updating this number.
    EXPECT_EQ(comparison["message"].get<std::string>().size(), 123u);
    EXPECT_EQ(comparison["probe"]["status"], "timeout");
    EXPECT_TRUE(comparison["probe"]["contentLength"].is_number_unsigned());
    // In the comparison this value moves out of the probe and appears as currentProbeViaLocalProxy
    // in the scope below.
    EXPECT_FALSE(comparison["probe"].contains("viaLocalProxy"));
    EXPECT_FALSE(comparison["probe"].contains("bodyBytes"));
    EXPECT_EQ(comparison["comparisonScope"],
              (Value{{"baseline", "sameClientNodeQualityBeforeCurrentProbe"},
                     {"currentProbeViaLocalProxy", true},
                     {"externalClientComparisonUsed", false},
                     {"probeAuthority", "desktop_external_tcp_capacity_estimate"},
                     {"zovedoraAuthoritativeProbe", "remoteControlPlaneOrGatewayThroughput"}}));
    // The baseline is lifted from inside the probe to the top of the comparison, with its content
    // unchanged.
    EXPECT_EQ(comparison["qualityBaselineBefore"], probe["qualityBaselineBefore"]);
    // A probe that is text is treated like a missing one.
    const Value text_probe = build_fallback_throughput_comparison({{"throughputProbe", "x"}});
    EXPECT_TRUE(all_null(text_probe["probe"]));
    EXPECT_TRUE(text_probe["qualityBaselineBefore"].is_null());

    // The second argument names the document member to read. The text "yes" stays text, as values
    // are copied without conversion to a boolean, and the device and node details are left out.
    const Value runtime = summarize_runtime_snapshot(
        {{"afterRuntime", {{"sessionActive", "yes"}, {"deviceInfo", {{"id", 1}}}, {"activeNodeId", "n"}}}},
        "afterRuntime");
    EXPECT_EQ(runtime.size(), 10u);
    EXPECT_EQ(runtime["sessionActive"], "yes");
    EXPECT_FALSE(runtime.contains("deviceInfo") || runtime.contains("activeNodeId"));

    // Unlisted names are dropped and listed ones missing from the input become null, so the size
    // stays 18 whatever is supplied.
    const Value invariant = summarize_node_selection_invariant(
        {{"nodeSelectionInvariant",
          {{"runtimeRestored", "true"}, {"RuntimeStatusAfter", "connected"}, {"selectedNodeIdBefore", "n1"},
           {"restoration", {{"status", "restored"}}}, {"intentRevisionBefore", 7}}}});
    EXPECT_EQ(invariant.size(), 18u);
    EXPECT_EQ(invariant["runtimeRestored"], "true");
    EXPECT_TRUE(invariant["runtimeStatusAfter"].is_null());  // keys compared byte for byte
    EXPECT_EQ(invariant["intentRevisionBefore"], 7);
    EXPECT_FALSE(invariant.contains("selectedNodeIdBefore") || invariant.contains("restoration"));
}

// The link is planted once inside a longer sentence, nested in the timeline, and once as a
// member's whole value, so redaction has to reach both depths and both forms.
TEST(FallbackEvidence, TheNormaliserRedactsWhatItCarries) {
    const std::string link = "vless://3f6b2c1e-8d4a-4b7e-9c2f-5a1d0e7b9c44@edge-planted.example.net:443#n";
    const Value evidence = build_fallback_evidence(
        {{"diagnosticTimeline", {{{"event", "connect"}, {"detail", "dialing " + link}}}},
         {"temporaryConnectionUsed", link}});
    const std::string text = json::to_compact(evidence);
    // Scheme, identifier and host are searched for separately, so removing just one part of the
    // link is not enough.
    for (const char* secret : {"vless://", "3f6b2c1e-8d4a-4b7e-9c2f-5a1d0e7b9c44", "edge-planted.example.net"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
    }
    // The timeline entry itself must survive: dropping it would also satisfy the searches above,
    // but would lose the event.
    EXPECT_EQ(evidence["diagnosticTimeline"].size(), 1u);
}

}  // namespace fallback_evidence_test
}  // namespace pyrrox::diagnostic_assembly
