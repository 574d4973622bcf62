// The throughput comparison document and its findings: the golden document of
// a small valid probe, which findings the quantities bring and in what order,
// the arrays cut at 12 and 24 with their counts over the whole sets, no query
// string in the raw line texts, and a document always complete and equal for
// equal input whatever the log report holds.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"
#include "foundation/json/writer.h"
#include "services/diagnostics/verdicts/throughput_comparison.h"
#include "services/diagnostics/verdicts/throughput_findings.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace comparison_test {

using fixtures::parsed;
using json::Value;

// A valid probe of 198.51.100.9 from 10:00:00 to 10:00:10 with four steady
// samples, and two other nodes around its rate as the reference.
constexpr const char* kProbe =
    R"({"status":"ok","nodeIdentityStable":true,"selectedNodeId":"A","averageMbps":50,"sustainedAverageMbps":52,)"
    R"("samplesMbps":[50,51,49,50],"probeStartedAt":"2025-03-14T10:00:00Z",)"
    R"("probeFinishedAt":"2025-03-14T10:00:10Z","endpointHost":"198.51.100.9","viaLocalProxy":true,)"
    R"("qualityBaselineBefore":{"status":"ok","summaries":[{"nodeId":"B","bandwidthHintMbps":40},)"
    R"({"nodeId":"C","bandwidthHintMbps":60}]}})";

// Names the probe's endpoint, so it correlates with the probe, and carries a query string, so the
// same line serves both the golden document and the redaction test.
constexpr const char* kTokenLine =
    "outbound/vless[proxy]: GET https://198.51.100.9/file?token=s3cret: context deadline exceeded";

// The date and the +0000 offset are fixed to match `kProbe`; a caller picks just the time of day,
// which decides whether the line falls in the transfer, in the grace period or outside both.
std::string sing_box_text(const std::string& time, const std::string& message) {
    return "+0000 2025-03-14 " + time + " INFO [3183291431 12ms] " + message;
}

// A captured report whose access tail holds `messages`, all inside the transfer.
Value report_of(const std::vector<std::string>& messages) {
    // 10:00:05 is the middle of the 10:00:00 to 10:00:10 transfer, so no message depends on the
    // grace period to be counted.
    Value tail = Value::array();
    for (const std::string& message : messages) tail.push_back(sing_box_text("10:00:05", message));
    return {{"captured", true}, {"logs", {{"access", {{"tail", tail}}}}}};
}

// The probe is JSON text and is parsed here, so "null" or an array can stand in for a probe
// object. The log report is an already built value and is moved in.
diagnostic_model::RunnerInput input_of(const std::string& probe, Value logs) {
    diagnostic_model::RunnerInput input;
    input.throughput_probe = parsed(probe);
    input.sing_box_diagnostic_logs = std::move(logs);
    return input;
}

// The zone is handed in by the fixture, so the result does not hang on the time zone of the
// machine that runs the test.
Value document_of(const diagnostic_model::RunnerInput& input) {
    return build_tcp_throughput_comparison(input, fixtures::UtcZone());
}

std::vector<std::string> codes(const Value& document) {
    std::vector<std::string> out;
    for (const Value& finding : document.at("findings")) out.push_back(finding.at("code").get<std::string>());
    return out;
}

// A file that cannot be opened yields an empty string rather than an exception, so a missing
// golden file shows up as a text mismatch in the caller.
std::string golden_text(const std::string& name) {
    std::ifstream file(testing::source_dir() / "tests/services/diagnostics/verdicts/golden" / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ThroughputComparison, TheDocumentOfASmallValidProbeIsTheGoldenOne) {
    const Value document = document_of(input_of(kProbe, report_of({kTokenLine})));
    const std::string text = json::to_file_layout(document);
    // The golden file ends with a newline that the layout text lacks. On a mismatch the whole
    // actual text is printed, ready to compare with the file.
    EXPECT_EQ(text + "\n", golden_text("tcp_throughput_comparison.json")) << text;

    // The keys are collected in iteration order, and the expected list is alphabetical, so this
    // pins the names and their order together.
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"comparisonScope", "confidence", "findings", "logSignals", "message",
                                              "notes", "primaryDiagnosis", "probe", "qualityBaselineBefore", "schema",
                                              "status"}));
    // The member counts catch a key added to or lost from a section. The probe and log signal
    // counts appear again in the test with malformed log reports, so a change of shape has to be
    // made in both places.
    EXPECT_EQ(document["probe"].size(), 48u);
    EXPECT_EQ(document["qualityBaselineBefore"].size(), 12u);
    EXPECT_EQ(document["logSignals"].size(), 66u);
    EXPECT_EQ(document["comparisonScope"].size(), 9u);
    EXPECT_EQ(document["notes"].size(), 6u);
    for (const Value& finding : document["findings"]) EXPECT_EQ(finding.size(), 5u) << finding;
}

// The raw texts take the records' redacted form: a token in a URL's query
// string is nowhere in the document, and text and record agree.
TEST(ThroughputComparison, NoQueryStringReachesTheDocumentThroughALineText) {
    // The bind error makes this line socket evidence as well as transport evidence, while
    // `kTokenLine` is transport evidence alone. That is why two transport lines but one socket
    // line are expected below, and why both paths into the document are covered by the search for
    // the query values.
    const std::string socket_line =
        "outbound/vless[proxy]: dial https://198.51.100.9/rules?dns=AAAB: bind: address already in use";
    const Value document = document_of(input_of(kProbe, report_of({kTokenLine, socket_line})));
    const std::string text = json::to_compact(document);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("AAAB"), std::string::npos);
    const Value& signals = document["logSignals"];
    // The size is asserted, not just expected, because the loop indexes both arrays up to 2.
    ASSERT_EQ(signals["transportEvidence"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(signals["transportEvidence"][i], signals["transportEvidenceRecords"][i]["line"]);
    ASSERT_EQ(signals["socketErrorLines"].size(), 1u);
    EXPECT_EQ(signals["socketErrorLines"][0], signals["socketErrorEvidence"][0]["line"]);
    // The socket finding is last because `kProbe` brings a usable reference; without one,
    // `no_comparable_baseline` would follow it.
    const Value& socket_finding = document["findings"].back();
    ASSERT_EQ(socket_finding["code"], "socket_errors_in_probe_window");
    EXPECT_EQ(socket_finding["evidence"]["socketErrorLines"], signals["socketErrorLines"]);
}

TEST(ThroughputComparison, ArraysAreCutWhileCountsCoverTheWholeSets) {
    std::vector<std::string> lines;
    // The index in the text keeps the twenty lines distinct. These are the lines counted as socket
    // errors; the nine closed connections that follow are transport evidence but add nothing to
    // the socket or error counts.
    for (int i = 0; i < 20; ++i) lines.push_back("outbound/vless[proxy]: dial 198.51.100.9:443 #" + std::to_string(i) + ": bind: address already in use");
    for (int i = 0; i < 9; ++i) lines.push_back("outbound/vless[proxy]: connection to 198.51.100.9:443 closed #" + std::to_string(i));
    Value logs = report_of(lines);
    // A request of the probe, and twenty grace-only lines of it after the transfer's end.
    Value& tail = logs["logs"]["access"]["tail"];
    // This line ties request id 70001 to the probe's host, which turns the mode into
    // `probe_window_request_id`. The closing lines name no host and are matched through that id;
    // at 10:00:11 they are 1 s past the end, inside the 2 s grace period.
    tail.push_back("2025/03/14 10:00:05 [Info] [70001] proxy: tunneling request to tcp:198.51.100.9:443 via proxy");
    for (int i = 0; i < 20; ++i)
        tail.push_back("2025/03/14 10:00:11 [Info] [70001] proxy: closing #" + std::to_string(i));
    const Value document = document_of(input_of(kProbe, logs));
    const Value& s = document["logSignals"];
    EXPECT_EQ(s["correlation"]["mode"], "probe_window_request_id");
    // 20 bind errors + 9 closed connections + 1 tunneling request = 30. The twenty grace lines are
    // counted apart and do not enter this sum. Transport arrays stop at 24 entries, socket and
    // grace arrays at 12, while the counts keep the full numbers.
    EXPECT_EQ(s["transportEvidenceLineCount"], 30u);
    EXPECT_EQ(s["transportEvidence"].size(), 24u);
    EXPECT_EQ(s["transportEvidenceRecords"].size(), 24u);
    EXPECT_EQ(s["socketErrorLineCount"], 20u);
    EXPECT_EQ(s["socketErrorLines"].size(), 12u);
    EXPECT_EQ(s["socketErrorEvidence"].size(), 12u);
    EXPECT_EQ(s["transportErrorCount"], 20u);
    EXPECT_EQ(s["graceEvidenceLineCount"], 20u);
    EXPECT_EQ(s["graceEvidence"].size(), 12u);
    // The finding repeats the cut arrays together with the full count, so a reader of the finding
    // alone can still tell that 12 of 20 lines are shown.
    const Value& socket_finding = document["findings"].back();
    ASSERT_EQ(socket_finding["code"], "socket_errors_in_probe_window");
    EXPECT_EQ(socket_finding["evidence"]["socketErrorLineCount"], 20u);
    EXPECT_EQ(socket_finding["evidence"]["socketErrorLines"].size(), 12u);
    EXPECT_EQ(socket_finding["evidence"]["socketErrorEvidence"].size(), 12u);
}

// The log report is any JSON value: the document stays complete, equal for
// equal input, and the probe's own members only come from an object probe.
TEST(ThroughputComparison, AnyLogReportGivesACompleteDocumentEqualForEqualInput) {
    // The shapes go wrong at different depths: a report that is no object, a tail or error list of
    // the wrong kind, a launch that is a number, tail entries that are no strings, a negative line
    // count and a count written as 3.0.
    const char* reports[] = {
        "null", "[1,2]", R"("logs")", R"({"captured":true,"logs":{"access":"tail","error":[7]}})",
        R"({"captured":true,"launches":[3,{"logs":{"access":{"tail":[1,null,{"a":1}],"lineCount":-2}}}]})",
        R"({"captured":true,"logs":{"access":{"tail":"x","mediaLineTotalCount":3.0,"mediaLines":[5]}}})"};
    for (const char* report : reports) {
        const auto input = input_of(kProbe, parsed(report));
        const Value document = document_of(input);
        // The document is built a second time from the same input, so a clock reading or an
        // unstable order in the output would show here.
        EXPECT_EQ(document, document_of(input)) << report;
        EXPECT_EQ(document["probe"].size(), 48u) << report;
        EXPECT_EQ(document["logSignals"].size(), 66u) << report;
        // None of these reports holds a readable line, so nothing may be counted as causal
        // evidence even though `captured` is true in some.
        EXPECT_EQ(document["logSignals"]["causalEvidenceLineCount"], 0u) << report;
    }
    // With no probe at all the document is still filled in: the status says "missing", the basis
    // has its default text, and the proxy flag is false rather than null.
    const Value missing = document_of(input_of("null", nullptr));
    EXPECT_EQ(missing["probe"]["status"], "missing");
    EXPECT_EQ(missing["primaryDiagnosis"], "observability_limited");
    EXPECT_EQ(missing["probe"]["sampleDistributionBasis"], "unweighted_per_window; legacy reported values when available");
    EXPECT_EQ(missing["comparisonScope"]["currentProbeViaLocalProxy"], false);
    // The members sit inside an array element, and the builder must not look into it: 5 bytes
    // there still give a null `totalBytes`.
    const Value array_probe = document_of(input_of(R"([{"totalBytes":5,"sampleWindows":[]}])", nullptr));
    EXPECT_EQ(array_probe["probe"]["totalBytes"], nullptr);
    EXPECT_EQ(array_probe["probe"]["sampleWindows"], nullptr);
}

TEST(ThroughputComparison, ProbeMembersAreCopiedOrNulledByKind) {
    struct Case {
        const char* members;
        const char* key;
        const char* expected;
    };
    // There are two kinds of member. `sampleDistributionBasis` and `sampleWindows` are copied
    // whatever their type, and a null that is present stays null instead of taking the default
    // text. The others are type-checked: a byte count must be a non-negative integer, so -5 and
    // 3.5 become null, and the string "true" is no boolean. An average rate of 0 counts as no
    // measurement, so the comparison rate is null too.
    const Case cases[] = {
        {R"("sampleDistributionBasis":null)", "sampleDistributionBasis", "null"},
        {R"("sampleDistributionBasis":3)", "sampleDistributionBasis", "3"},
        {R"("sampleWindows":"w")", "sampleWindows", R"("w")"},
        {R"("totalBytes":-5)", "totalBytes", "null"},
        {R"("totalBytes":3.5)", "totalBytes", "null"},
        {R"("totalBytes":12)", "totalBytes", "12"},
        {R"("eofObserved":"true")", "eofObserved", "null"},
        {R"("eofObserved":false)", "eofObserved", "false"},
        {R"("responseCloseBasis":4)", "responseCloseBasis", "null"},
        {R"("averageMbps":0)", "averageMbps", "null"},
        {R"("averageMbps":0)", "comparisonRateMbps", "null"},
    };
    for (const auto& c : cases) {
        const Value document = document_of(input_of(std::string(R"({"status":"ok",)") + c.members + "}", nullptr));
        EXPECT_EQ(document["probe"][c.key], parsed(c.expected)) << c.members;
    }
    // Varies the baseline alone; the probe has no other member. The status has to equal "ok"
    // exactly, so neither a different case nor a trailing space counts as a captured baseline.
    const auto scope_of = [](const char* baseline) {
        return document_of(input_of(std::string(R"({"qualityBaselineBefore":)") + baseline + "}", nullptr));
    };
    EXPECT_FALSE(scope_of(R"({"status":"OK"})")["comparisonScope"]["baselineCapturedBeforeCurrentProbe"]);
    EXPECT_FALSE(scope_of(R"({"status":"ok "})")["comparisonScope"]["baselineCapturedBeforeCurrentProbe"]);
    EXPECT_TRUE(scope_of(R"({"status":"ok"})")["comparisonScope"]["baselineCapturedBeforeCurrentProbe"]);
    // A metric name that is no string falls back to "averageMbps" rather than being copied.
    EXPECT_EQ(scope_of(R"({"bandwidthMetric":7})")["qualityBaselineBefore"]["bandwidthMetric"], "averageMbps");
}

// Findings from the quantities: the four fixed ones always, each further one
// on its signal, in the table's order, with the two exclusions.
TEST(ThroughputFindings, QuantitiesBringTheirCodesInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer, so the case lambdas cannot capture anything; they change the
        // state through the references. The budget flag is passed separately because it belongs to
        // none of the three structs.
        void (*set)(ThroughputMeasurements&, NodeQualityReference&, LogEvidence&, bool& budget);
        std::vector<std::string> extra;
    };
    // These four open the list in this order in every case, so the tests can address them by
    // index: 0 is the baseline comparison, 1 the stability, 2 the startup latency.
    const std::vector<std::string> fixed = {"current_vs_quality_baseline", "sample_stability", "startup_latency",
                                            "log_transport_signals"};
    const Case cases[] = {
        {"valid with a reference, no signal", [](auto&, auto&, auto&, bool&) {}, {}},
        {"no reference", [](auto&, auto& r, auto&, bool&) { r.local_reference_available = false; },
         {"no_comparable_baseline"}},
        {"invalid probe without reference",
         [](auto& m, auto& r, auto&, bool&) { m.probe_valid_for_comparison = false, r.local_reference_available = false; },
         {"observability_limited"}},
        {"pressure hides media errors",
         [](auto&, auto&, auto& e, bool&) { e.media_socket_pressure_suspected = true, e.confirmed_media_error_like_count = 2; },
         {"media_socket_pressure"}},
        {"media errors alone", [](auto&, auto&, auto& e, bool&) { e.confirmed_media_error_like_count = 2; },
         {"media_transport_errors"}},
        {"every signal",
         [](auto& m, auto& r, auto& e, bool& budget) {
             // Sets what the further findings need, except the two that would exclude another:
             // socket pressure would hide `media_transport_errors`, and an invalid probe would
             // replace `no_comparable_baseline` with `observability_limited`. The flags are read
             // independently, so "materially below reference" still brings its finding although no
             // reference is available.
             r.materially_below_reference = true, e.transport_instability = true, m.body_stall_observed = true;
             budget = true, e.dns_startup_penalty = true, e.stream_budget_suspected = true;
             e.confirmed_media_error_like_count = 1, e.media_carrier_churn_suspected = true;
             e.media_direct_route_count = 1, e.socket_error_line_count = 1, r.local_reference_available = false;
         },
         {"node_or_server_path_suspected", "sustained_transport_instability", "body_read_stall",
          "probe_budget_exhausted", "dns_startup_penalty", "stream_budget_suspected", "media_transport_errors",
          "media_carrier_churn_suspected", "media_route_bypass_detected", "socket_errors_in_probe_window",
          "no_comparable_baseline"}},
    };
    for (const auto& c : cases) {
        // The starting state is a valid probe with two equal samples and an available reference,
        // which raises no further finding. A case then changes just what it names.
        ThroughputMeasurements m;
        m.probe_valid_for_comparison = true;
        m.samples = {50, 50};
        NodeQualityReference r;
        r.local_reference_available = true;
        LogEvidence e;
        bool budget = false;
        c.set(m, r, e, budget);
        const KernelLogCoverageFlags coverage;
        const ProbeWindowLogCorrelation correlation;
        const Value baseline;
        const Value findings = build_throughput_findings({m, r, e, coverage, correlation, baseline, budget});
        std::vector<std::string> expected = fixed;
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        std::vector<std::string> got;
        for (const Value& f : findings) got.push_back(f["code"].get<std::string>());
        EXPECT_EQ(got, expected) << c.name;
        // The status checks are picked by case name, so this text has to match the one in the
        // table; if the two differ, the checks are silently skipped. It is compared as a string
        // because `name` is a bare pointer.
        if (std::string(c.name) == "valid with a reference, no signal") {
            EXPECT_EQ(findings[0]["status"], "pass");
            EXPECT_EQ(findings[1]["status"], "pass");
        }
        if (std::string(c.name) == "invalid probe without reference") {
            EXPECT_EQ(findings[0]["status"], "limited");
            EXPECT_EQ(findings[1]["status"], "limited");
        }
    }
}

TEST(ThroughputFindings, SampleStabilityWithOneSampleStaysLimitedWhateverItsMessage) {
    struct Case {
        bool stall, budget;
        const char* message;
    };
    // A single sample cannot show stability, so the status is "limited" in all three rows. A stall
    // or an exhausted budget changes just the message, which then gives the more specific reason.
    const Case cases[] = {
        {false, false, "Too few transfer windows are available to assess sustained stability"},
        {true, false, "The body reader observed a gap at or above the stall threshold; the cause remains undetermined"},
        {false, true, "The probe reached its time budget at a low rate, but no independent transport failure was captured"},
    };
    for (const auto& c : cases) {
        ThroughputMeasurements m;
        m.probe_valid_for_comparison = true;
        m.samples = {40};
        m.body_stall_observed = c.stall;
        // An infinite ratio has no JSON form and must appear as null in the evidence of the
        // startup finding, at index 2.
        m.startup_overhead_ratio = std::numeric_limits<double>::infinity();
        const NodeQualityReference r;
        const LogEvidence e;
        const KernelLogCoverageFlags coverage;
        const ProbeWindowLogCorrelation correlation;
        const Value baseline;
        const Value findings = build_throughput_findings({m, r, e, coverage, correlation, baseline, c.budget});
        EXPECT_EQ(findings[1]["status"], "limited") << c.message;
        EXPECT_EQ(findings[1]["message"], c.message);
        EXPECT_EQ(findings[2]["evidence"]["startupOverheadRatio"], nullptr);
    }
}

}  // namespace comparison_test
}  // namespace pyrrox::diagnostic_verdicts
