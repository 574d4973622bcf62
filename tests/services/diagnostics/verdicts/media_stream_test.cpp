// The media stream section: one case per verdict row, each shown winning over
// the row after it; the declared totals with the per-name fallback, the access
// tail caps, launches hiding the top-level logs, and details complete and of
// their kinds whatever the input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clock.h"
#include "services/diagnostics/verdicts/media_stream_section.h"
#include "services/diagnostics/verdicts/media_stream_verdict.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace media_stream_test {

using diagnostic_log_evidence::KernelMediaEvidence;
using diagnostic_model::DiagnosticStatus;
using fixtures::parsed;
using json::Value;

// The steps run on one shared pair of signals and evidence, so each row starts from the state the
// row before it left. A step takes away just what the previous verdict rested on, and the verdict
// that then appears is the next in priority. Because of this the steps can't be reordered, and a
// row put in the middle changes the state of all rows after it.
TEST(MediaStreamVerdict, EachRowWinsOverTheNext) {
    struct Step {
        void (*clear)(MediaStreamSignals&, KernelMediaEvidence&);  // what the previous row read
        DiagnosticStatus status;
        const char* error_class;  // "" for null
        const char* reason_category;
        const char* confidence;
    };
    // Every signal on but a usable capture.
    MediaStreamSignals s{false, true, true, true};
    KernelMediaEvidence e;
    // Each count is 1, so setting one to zero removes that evidence completely and leaves the
    // other rows' evidence in place.
    e.media_direct_route_count = e.googlevideo_count = e.confirmed_media_error_like_count = 1;
    e.youtube_entry_count = e.unsniffed_tcp443_candidate_count = 1;
    // The limited window and the churn are switched off in rows 6 and 7, which lets row 7 pass
    // while the CDN count is still 1. Row 8 drops that count and switches both back on, so rows 8
    // to 12 walk the order again for a capture without CDN traffic.
    const Step steps[] = {
        {[](auto&, auto&) {}, DiagnosticStatus::Limited, "observability_limited", "observability", "medium"},
        {[](auto& s, auto&) { s.usable_capture = true; }, DiagnosticStatus::Warn, "media_route_bypass_detected",
         "runtime", "high"},
        {[](auto&, auto& e) { e.media_direct_route_count = 0; }, DiagnosticStatus::Warn, "media_socket_pressure",
         "runtime", "high"},
        {[](auto& s, auto&) { s.pressure = false; }, DiagnosticStatus::Warn, "media_stream_error_pattern", "runtime",
         "high"},
        {[](auto&, auto& e) { e.confirmed_media_error_like_count = 0; }, DiagnosticStatus::Warn,
         "media_carrier_churn_suspected", "runtime", "medium"},
        {[](auto& s, auto&) { s.churn = false; }, DiagnosticStatus::Limited, "observability_limited",
         "observability", "medium"},
        {[](auto& s, auto&) { s.window_limited = false; }, DiagnosticStatus::Pass, "", "observability", "high"},
        // Entry traffic only: the limited window row keeps the churn's category.
        {[](auto& s, auto& e) { e.googlevideo_count = 0, s.window_limited = s.churn = true; },
         DiagnosticStatus::Limited, "observability_limited", "runtime", "medium"},
        {[](auto& s, auto&) { s.window_limited = false; }, DiagnosticStatus::Warn, "media_carrier_churn_suspected",
         "runtime", "medium"},
        {[](auto& s, auto&) { s.churn = false; }, DiagnosticStatus::Warn, "media_cdn_not_observed", "observability",
         "medium"},
        {[](auto&, auto& e) { e.youtube_entry_count = 0; }, DiagnosticStatus::Limited,
         "unsniffed_tcp443_candidates_only", "observability", "medium"},
        {[](auto&, auto& e) { e.unsniffed_tcp443_candidate_count = 0; }, DiagnosticStatus::Limited,
         "media_traffic_not_observed", "observability", "medium"},
    };
    // Counted from 1, so a failure message shows the same row number that the comments of this
    // test use.
    int row = 0;
    for (const auto& step : steps) {
        ++row;
        step.clear(s, e);
        // The choice is made after the step's change and nothing is reset afterwards. When several
        // rows fail together, the first one reported is the one to look at.
        const MediaStreamVerdict v = choose_media_stream_verdict(s, e);
        EXPECT_EQ(v.status, step.status) << "row " << row;
        EXPECT_EQ(v.error_class.value_or(""), step.error_class) << "row " << row;
        EXPECT_EQ(v.reason_category, step.reason_category) << "row " << row;
        EXPECT_EQ(v.confidence, step.confidence) << "row " << row;
    }
    // Row 8 without churn takes the observability category.
    s = {true, true, false, false};
    // Evidence is emptied so that nothing from the table run carries over, then one API hit is
    // set. With churn on, table row 8 expects "runtime" for a limited window; here the category
    // must be "observability".
    e = {};
    e.youtube_api_count = 1;
    EXPECT_EQ(choose_media_stream_verdict(s, e).reason_category, "observability");
}

diagnostic_model::RunnerInput input_with_logs(const char* logs) {
    diagnostic_model::RunnerInput input;
    input.sing_box_diagnostic_logs = parsed(logs);
    return input;
}

// The reference points into the section passed in, so callers keep the section in a named variable
// for as long as they read the details. A section without items makes at(0) throw, which fails the
// test.
const Value& details_of(const diagnostic_model::DiagnosticSection& section) { return section.items.at(0).details; }

// The zone is passed in, so log times written without an offset, like the one in kDirectCdn, don't
// depend on the machine's own setting. The real clock will do because no assertion here compares a
// time.
diagnostic_model::DiagnosticSection section_of(const diagnostic_model::RunnerInput& input) {
    return build_media_stream_section(input, system_clock(), fixtures::UtcZone());
}

// The line holds no double quote or backslash, which lets the test paste it into a JSON string
// without escaping. Keep it that way when changing it.
constexpr const char* kDirectCdn =
    "2025/03/14 10:00:05 [Info] [70001] from tcp:127.0.0.1:50000 accepted tcp:rr1---sn-a.googlevideo.com:443 "
    "[tun-in -> direct]";

TEST(MediaStreamSection, OneCheckFromTheCapturedLogsAnnotated) {
    const std::string logs = std::string(R"({"captured":true,"logs":{"access":{"tail":[")") + kDirectCdn + R"("]}}})";
    const auto section = section_of(input_with_logs(logs.c_str()));
    EXPECT_EQ(section.key, "media-stream-diagnostics");
    EXPECT_EQ(section.title, "Media Stream Diagnostics");
    ASSERT_EQ(section.items.size(), 1u);
    const auto& check = section.items[0];
    EXPECT_EQ(check.name, "youtube-media-stream-capture");
    EXPECT_EQ(check.status, DiagnosticStatus::Warn);
    // The section takes the status of its single check.
    EXPECT_EQ(section.status, DiagnosticStatus::Warn);
    EXPECT_EQ(check.message,
              "YouTube media CDN traffic was routed through a direct outbound instead of the selected proxy");
    EXPECT_EQ(check.details["errorClass"], "media_route_bypass_detected");
    // The expected text names xray although the input field is sing_box_diagnostic_logs. It is
    // part of the written output, so renaming the field must not change it.
    EXPECT_EQ(check.details["evidenceSource"], "xrayDiagnosticLogs");
    EXPECT_EQ(check.details["reasonCategory"], "runtime");
    EXPECT_EQ(check.details["confidence"], "high");
    // The one tail line gives both counts: its host is under googlevideo.com and its route ends in
    // "-> direct".
    EXPECT_EQ(check.details["mediaDirectRouteCount"], 1u);
    EXPECT_EQ(check.details["accessTailLineCount"], 1u);

    // Not captured, the same lines: row 1, the counts still there.
    const std::string uncaptured = std::string(R"({"captured":false,"logs":{"access":{"tail":[")") + kDirectCdn + R"("]}}})";
    const auto limited = section_of(input_with_logs(uncaptured.c_str()));
    EXPECT_EQ(limited.items[0].status, DiagnosticStatus::Limited);
    EXPECT_EQ(details_of(limited)["errorClass"], "observability_limited");
    EXPECT_EQ(details_of(limited)["totalTailLines"], 1u);
    // QUIC block lines alone are no usable capture.
    const auto quic_only = section_of(input_with_logs(R"({"captured":true,"logs":{"error":{"quicBlockLines":["q"]}}})"));
    // The report says captured is true here, so that flag alone doesn't make a capture usable. The
    // block line is still counted below.
    EXPECT_EQ(details_of(quic_only)["errorClass"], "observability_limited");
    EXPECT_EQ(details_of(quic_only)["quicBlockLineCount"], 1u);
}

TEST(MediaStreamSection, DeclaredTotalsFallBackPerNameAndCapsReadAccessOnly) {
    struct Case {
        const char* logs;
        std::uint64_t media_total, carrier_total;
        // The caps are JSON text, so a case can tell a missing cap, null, from a number.
        const char* lines_max;
        const char* bytes_max;
    };
    // In the first case the access total of 0 falls back to 12 while the error total of 5 wins
    // over 9, giving 17. In the second, 3.0, -2 and "5" are no counts, so just the process carrier
    // total of 4 remains, and the process cap of 900 is ignored. In the last, the launches' access
    // totals are taken together before any fallback: 3 is declared, so the other launch's 2 is not
    // added, and the carriers give 1 + 5 = 6.
    const Case cases[] = {
        {R"({"logs":{"access":{"mediaLineTotalCount":0,"mediaLineCount":12},"error":{"mediaLineTotalCount":5,"mediaLineCount":9}}})",
         17, 0, "null", "null"},
        {R"({"logs":{"access":{"mediaLineTotalCount":3.0,"mediaLineCount":-2,"mediaCarrierLineTotalCount":"5"},
             "process":{"tailLinesMax":900,"mediaCarrierLineTotalCount":4}}})",
         0, 4, "null", "null"},
        {R"({"launches":[{"logs":{"access":{"tailLinesMax":200,"tailBytesMax":7}}},{"logs":{"access":{"tailLinesMax":500}}}]})",
         0, 0, "500", "7"},
        // Launches that hold a source hide the top-level logs of every name.
        {R"({"launches":[{"logs":{"access":{"mediaLineCount":2,"mediaCarrierLineTotalCount":1}}},
                          {"logs":{"access":{"mediaLineTotalCount":3,"mediaCarrierLineTotalCount":5}}}],
             "logs":{"access":{"mediaLineTotalCount":100,"tailLinesMax":10}}})",
         3, 6, "null", "null"},
    };
    for (const auto& c : cases) {
        const auto section = section_of(input_with_logs(c.logs));
        const Value& d = details_of(section);
        EXPECT_EQ(d["mediaLineTotalCount"], c.media_total) << c.logs;
        // The same total is written in two places, and both must agree.
        EXPECT_EQ(d["mediaEvidenceCapture"]["confirmedMediaLinesTotal"], c.media_total) << c.logs;
        EXPECT_EQ(d["mediaCarrierLineTotalCount"], c.carrier_total) << c.logs;
        EXPECT_EQ(d["accessTailLinesMax"], parsed(c.lines_max)) << c.logs;
        EXPECT_EQ(d["accessTailBytesMax"], parsed(c.bytes_max)) << c.logs;
    }
}

// Hiding works per source name. Launches hold "access", so t1 to t3 are ignored; none holds
// "process", so the top-level p1 is read.
TEST(MediaStreamSection, LinesOfLaunchesHideTheTopLevelLogs) {
    const auto section = section_of(input_with_logs(
        R"({"captured":true,"launches":[{"logs":{"access":{"tail":["a1",7],"unsniffedTcp443Lines":["u1"]}}},
            {"logs":{"access":{"tail":["a2"],"mediaCarrierLines":["c1",null,"c2"]},"error":{"quicBlockLines":"q"}}}],
            "logs":{"access":{"tail":["t1","t2","t3"]},"process":{"tail":["p1"]}}})"));
    const Value& d = details_of(section);
    // a1 and a2 count, and the number 7 in the tail is skipped because it is no string. The null
    // between c1 and c2 is skipped in the same way.
    EXPECT_EQ(d["accessTailLineCount"], 2u);
    EXPECT_EQ(d["processTailLineCount"], 1u);  // no launch holds "process"
    EXPECT_EQ(d["accessUnsniffedTcp443LineCount"], 1u);
    EXPECT_EQ(d["accessMediaCarrierLineCount"], 2u);
    // A bare string in place of an array gives no lines.
    EXPECT_EQ(d["quicBlockLineCount"], 0u);
    // Two access lines and one process line.
    EXPECT_EQ(d["totalTailLines"], 3u);
    // The two carrier lines can't be part of this total, which is 1 with a single unsniffed line
    // present.
    EXPECT_EQ(d["totalMediaLogLines"], 1u);
    EXPECT_EQ(d["launchCount"], 2u);
    EXPECT_EQ(d["mediaEvidenceCapture"].size(), 12u);
}

// The reports are malformed in different ways: no object at all, a text for captured, arrays and
// numbers where objects belong. Each must still give a limited check with the full set of details.
TEST(MediaStreamSection, EveryDetailsKeyWhateverTheInput) {
    const char* reports[] = {"null", "[]", R"({"captured":"yes","logs":[1]})",
                             R"({"captured":true,"launches":[1,{"logs":7}],"logs":{"access":{"tail":"x"}}})"};
    std::size_t key_count = 0;
    for (const char* report : reports) {
        auto input = input_with_logs(report);
        // The values test the kinds: the integer 40 must come out as a float, while a negative gap
        // and a 1 in place of a boolean must become null.
        input.throughput_probe = parsed(R"({"status":"ok","sustainedAverageMbps":40,"maxReadGapMs":-1,"bodyStallObserved":1})");
        // The text "true" is no boolean, so udp443Blocked becomes null, yet quicBlockedRulePresent
        // is still a plain false.
        input.sing_box_config_summary_after = parsed(R"({"remarks":{"quicPolicy":{"udp443Blocked":"true"}}})");
        const auto section = section_of(input);
        const Value& d = details_of(section);
        EXPECT_EQ(section.items[0].status, DiagnosticStatus::Limited) << report;
        EXPECT_EQ(d["udp443Blocked"], nullptr);
        EXPECT_EQ(d["quicBlockedRulePresent"], false);
        EXPECT_TRUE(d["sustainedAverageMbps"].is_number_float());
        EXPECT_EQ(d["sustainedAverageMbps"].get<double>(), 40.0);
        EXPECT_EQ(d["maxReadGapMs"], nullptr);
        EXPECT_EQ(d["bodyStallObserved"], nullptr);
        EXPECT_EQ(d["throughputProbeStatus"], "ok");
        EXPECT_EQ(d["errorStage"], "media-stream-log-tail");
        EXPECT_TRUE(d["scanWindowLimits"].is_object());
        // The first report sets the size and the later ones must match it, so a key left out for
        // some inputs shows up here.
        if (key_count == 0) key_count = d.size();
        EXPECT_EQ(d.size(), key_count) << report;
    }
    // The details table's keys plus the three of the annotation.
    EXPECT_EQ(key_count, 96u);
}

}  // namespace media_stream_test
}  // namespace pyrrox::diagnostic_verdicts
