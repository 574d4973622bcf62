// The throughput comparison section: the reason category by the exact
// diagnosis code, the status word through the status words, the defaults of
// the four texts never written into the document, and the document of the
// verdicts carried whole as the one check's details.
#include "services/diagnostics/sections/throughput_comparison_section.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/json/text_reader.h"
#include "services/diagnostics/model/annotation.h"
#include "services/diagnostics/verdicts/throughput_comparison.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections {
namespace throughput_comparison_section_test {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

// These tests check how a comparison document becomes a section with a single item. over() injects
// a fixed document to pin the mapping of diagnosis, status and default texts, and the last test
// runs the real verdict builder, both through a counting callback and through the overload that
// needs none. Expected details are the document plus a reason category, a confidence and this
// evidence source text, which must match the section's own text exactly.
constexpr const char* kSource = "controlledTcpDownload+nodeQualityBaselineBeforeProbe+xrayDiagnosticLogs";

// The callback ignores its RunnerInput, so the empty one passed here has no influence and the
// given document decides the result.
DiagnosticSection over(const Value& comparison) {
    FakeTime time;
    return build_throughput_comparison_section(
        RunnerInput{}, [&](const RunnerInput&) { return comparison; }, time);
}

TEST(ThroughputComparisonSection, TheReasonTableOnTheExactCode) {
    // The last three rows differ from known codes only by case or a leading space, and fall to
    // observability like an unknown code. The status is pass in every row, so it cannot be what
    // selects the category.
    const struct {
        const char* diagnosis;
        const char* category;
    } rows[] = {
        {"capacity_stable", "performance"},
        {"body_read_stall", "performance"},
        {"capacity_budget_limited", "performance"},
        {"node_or_server_path_suspected", "performance"},
        {"dns_startup_penalty", "network"},
        {"media_socket_pressure", "runtime"},
        {"media_transport_errors", "runtime"},
        {"stream_budget_suspected", "runtime"},
        {"media_carrier_churn_suspected", "runtime"},
        {"sustained_transport_instability", "runtime"},
        {"observability_limited", "observability"},
        {"no_comparable_baseline", "observability"},
        {"Capacity_Stable", "observability"},
        {"DNS_STARTUP_PENALTY", "observability"},
        {" capacity_stable", "observability"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.diagnosis);
        const DiagnosticSection section =
            over(Value{{"status", "pass"}, {"primaryDiagnosis", row.diagnosis}, {"confidence", "high"}});
        EXPECT_EQ(section.items.at(0).details["reasonCategory"], row.category);
        EXPECT_EQ(section.items.at(0).details["confidence"], "high");
    }
}

TEST(ThroughputComparisonSection, StatusWordsAndDefaultsNeverWrittenIn) {
    // Status words are read more loosely than diagnosis codes: " WARNING " with spaces and
    // capitals still gives Warn. A number or a missing status gives Limited. Likewise a non-text
    // diagnosis, confidence or message is treated as missing, giving observability, low and the
    // default sentence.
    const struct {
        const char* comparison;
        DiagnosticStatus status;
        const char* message;
        const char* category;
        const char* confidence;
    } rows[] = {
        {R"({"status":"pass","primaryDiagnosis":"capacity_stable","confidence":"high","message":"Stable","x":[1]})",
         DiagnosticStatus::Pass, "Stable", "performance", "high"},
        {R"({"status":" WARNING ","message":"Slow"})", DiagnosticStatus::Warn, "Slow", "observability", "low"},
        {R"({"status":3,"primaryDiagnosis":5,"confidence":true,"message":null})", DiagnosticStatus::Limited,
         "TCP throughput comparison completed with limited evidence", "observability", "low"},
        {"{}", DiagnosticStatus::Limited, "TCP throughput comparison completed with limited evidence",
         "observability", "low"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.comparison);
        // Kept unchanged beside the section, so the details can be compared with the document as
        // it was before the section was built.
        const Value comparison = *json::parse(row.comparison);
        const DiagnosticSection section = over(comparison);
        EXPECT_EQ(section.key, "tcp-throughput-comparison");
        EXPECT_EQ(section.title, "TCP Throughput Comparison");
        ASSERT_EQ(section.items.size(), 1u);
        // With one item, the section's status equals that item's status.
        EXPECT_EQ(section.status, row.status);
        EXPECT_EQ(section.items[0].name, "tcp-throughput-comparison");
        EXPECT_EQ(section.items[0].status, row.status);
        // For an empty document the default sentence appears here only. The details below are
        // built from the original document, so a default message written into them would break the
        // comparison.
        EXPECT_EQ(section.items[0].message, row.message);
        // The document with the three annotation keys and nothing else added.
        EXPECT_EQ(section.items[0].details,
                  diagnostic_model::annotate_check_details(comparison, row.category, row.confidence, kSource));
    }
}

TEST(ThroughputComparisonSection, CarriesTheVerdictsDocumentAfterTheClock) {
    RunnerInput input;
    // A probe that reports ok but has no samples is enough for the verdict builder to produce a
    // document with its schema.
    input.throughput_probe = *json::parse(R"({"status":"ok","samples":[]})");
    // Built directly from the same input to serve as the reference for the member check at the
    // end.
    const Value document = diagnostic_verdicts::build_tcp_throughput_comparison(input);
    ASSERT_EQ(document["schema"], "tcp-throughput-comparison-v1");

    FakeTime time;
    int calls = 0;
    const DiagnosticSection timed = build_throughput_comparison_section(
        input,
        [&](const RunnerInput& run) {
            ++calls;
            // The 25 ms pass inside the callback, so they show up in the duration only if the
            // clock was read before the call.
            time.advance(std::chrono::milliseconds(25));
            return diagnostic_verdicts::build_tcp_throughput_comparison(run);
        },
        time);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(timed.duration_ms, 25u);

    const DiagnosticSection section = build_throughput_comparison_section(input, time);
    const Value& details = section.items.at(0).details;
    // Equal details from both overloads show that the one without a callback uses the same verdict
    // builder. The clock has already moved by 25 ms here, which does not affect the details.
    EXPECT_EQ(details, timed.items.at(0).details);
    EXPECT_EQ(details["schema"], "tcp-throughput-comparison-v1");
    EXPECT_EQ(details["evidenceSource"], kSource);
    for (const auto& member : document.items()) {
        // The annotation writes its own confidence under this key, so it may differ from the
        // document's value. Every other member must arrive unchanged.
        if (member.key() == "confidence") continue;
        EXPECT_EQ(details[member.key()], member.value()) << member.key();
    }
}

}  // namespace throughput_comparison_section_test
}  // namespace pyrrox::diagnostic_sections
