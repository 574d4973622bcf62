// The media A/B section: the status from the probe's word (the exact "ok"
// with a slower entry warns), the message from the exact reason alone, the
// two flags only from an object `comparison`, and the annotation they choose.
#include "services/diagnostics/sections/media_ab_section.h"

#include <gtest/gtest.h>

#include <string>

#include "foundation/json/text_reader.h"
#include "support/fake_time.h"

namespace pyrrox::diagnostic_sections {
namespace media_ab_section_test {

using diagnostic_model::DiagnosticSection;
using diagnostic_model::DiagnosticStatus;
using diagnostic_model::RunnerInput;
using json::Value;
using pyrrox::testing::FakeTime;

constexpr const char* kOptions = "The bounded media A/B probes were disabled by diagnostic options";
constexpr const char* kSlower =
    "The YouTube entry probe was materially slower than the generic TCP control probe on the same runtime identity";
constexpr const char* kNoGap =
    "The bounded YouTube entry and generic TCP control probes did not show a material response-header delay gap";
constexpr const char* kNotConnected = "The runtime was not connected, so the bounded media A/B probes were skipped";
constexpr const char* kChanged =
    "The A/B probes were not comparable because node or runtime identity changed between variants";
constexpr const char* kNotEnough = "The bounded media A/B probes did not provide enough evidence for comparison";

TEST(MediaAbSection, StatusWordReasonAndAnnotation) {
    const struct {
        const char* ab_test;
        DiagnosticStatus status;
        const char* message;
        bool same, slower;
        const char* category;
        const char* confidence;
    } rows[] = {
        {R"({"status":"skipped","reason":"disabled_by_option"})", DiagnosticStatus::Skipped, kOptions, false, false,
         "observability", "low"},
        {R"({"status":"skipped","reason":"runtime_not_connected"})", DiagnosticStatus::Skipped, kNotConnected, false,
         false, "observability", "low"},
        {R"({"status":"ok","reason":"no_material_entry_gap","comparison":{"sameRuntimeIdentity":true,"youtubeEntrySlower":false}})",
         DiagnosticStatus::Pass, kNoGap, true, false, "observability", "medium"},
        // The exact "ok" with a slower entry warns, whatever the reason says.
        {R"({"status":"ok","reason":"no_material_entry_gap","comparison":{"youtubeEntrySlower":true}})",
         DiagnosticStatus::Warn, kNoGap, false, true, "performance", "medium"},
        {R"({"status":"OK","reason":"youtube_entry_slower","comparison":{"youtubeEntrySlower":true}})",
         DiagnosticStatus::Pass, kSlower, false, true, "performance", "medium"},
        {R"({"status":"warn","reason":"youtube_entry_slower"})", DiagnosticStatus::Warn, kSlower, false, false,
         "observability", "low"},
        {R"({"status":"limited","reason":"insufficient_variant_evidence"})", DiagnosticStatus::Limited, kNotEnough,
         false, false, "observability", "low"},
        {R"({"status":" Passed ","reason":"not_comparable_runtime_changed"})", DiagnosticStatus::Pass, kChanged, false,
         false, "observability", "low"},
        {R"({"status":"ok","reason":"Disabled_by_option","comparison":[{"youtubeEntrySlower":true}]})",
         DiagnosticStatus::Pass, kNotEnough, false, false, "observability", "low"},
        {R"({"status":7,"reason":null,"comparison":{"sameRuntimeIdentity":1}})", DiagnosticStatus::Limited,
         kNotEnough, false, false, "observability", "low"},
        {"null", DiagnosticStatus::Limited, kNotEnough, false, false, "observability", "low"},
        {R"("ok")", DiagnosticStatus::Limited, kNotEnough, false, false, "observability", "low"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ab_test);
        RunnerInput input;
        input.media_ab_test = *json::parse(row.ab_test);
        FakeTime time;
        const DiagnosticSection section = build_media_ab_section(input, time);
        EXPECT_EQ(section.key, "media-ab-test");
        EXPECT_EQ(section.title, "Media Endpoint A/B Test");
        ASSERT_EQ(section.items.size(), 1u);
        EXPECT_EQ(section.items[0].name, "youtube-entry-ab-test");
        EXPECT_EQ(section.items[0].status, row.status);
        EXPECT_EQ(section.items[0].message, row.message);
        const Value expected = {
            {"abTest", input.media_ab_test},
            {"sameRuntimeIdentity", row.same},
            {"youtubeEntrySlower", row.slower},
            {"interpretation",
             "This compares two local-proxy HTTP paths only; it does not emulate the YouTube player or prove media "
             "CDN bitrate."},
            {"reasonCategory", row.category},
            {"confidence", row.confidence},
            {"evidenceSource", "boundedLocalProxyEndpointAB"},
        };
        EXPECT_EQ(section.items[0].details, expected);
    }
}

}  // namespace media_ab_section_test
}  // namespace pyrrox::diagnostic_sections
