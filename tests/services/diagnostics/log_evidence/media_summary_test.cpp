// The manual media summary over report fixtures: the limit reasons and flags,
// the attached launch count as a non-negative integer only, the launches'
// media trimmed, and every regrouped member equal to its twin in "media".
#include "services/diagnostics/log_evidence/media_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch_report_fixture.h"
#include "services/diagnostics/log_evidence/launch_scoping.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using testing::LaunchReport;

// Passes report objects to summarize_media_evidence and checks the JSON summary it builds. Flag
// and type rules are tested on bare reports written in place; trimming and regrouping are tested
// on log lines that xray() composes and a LaunchReport files under a launch. Expected values for
// those come from the code's own wider results: scope_kernel_log_by_launch for the launches and
// the summary's "media" object for the regrouped members. That leaves the counting itself to other
// tests and checks here what the summary carries over.
class SummaryZone final : public LocalZone {
public:
    // One instant per local time and no offset, so that gaps and one-second windows come out the
    // same on any machine.
    std::vector<timestamp::Instant> instants_of(const LocalDateTime& t) const override {
        return {{timestamp::days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second,
                 t.nanosecond}};
    }
};
// Shared by the tests of this file; it is const and holds no data, so no test can affect another
// through it.
const SummaryZone summary_zone;

// "2025/03/14 <time> [Info] [<request>] <message>", the request id left out when empty.
std::string xray(std::string_view request, std::string_view time, std::string_view message) {
    // The date is written in every case, so a caller has to give a time.
    std::string line = "2025/03/14 " + std::string(time) + " [Info] ";
    if (!request.empty()) line += "[" + std::string(request) + "] ";
    return line + std::string(message);
}

TEST(MediaSummary, LimitReasonsAndFlags) {
    using Reasons = std::vector<std::string>;
    const json::Value ok = {{"prepared", true}, {"captured", true}};
    // Takes the report by value, so "ok" stays unchanged for the cases that follow.
    auto with_logs = [](json::Value report, json::Value logs) {
        report["logs"] = std::move(logs);
        return report;
    };
    // The number 1 is not the boolean true, hence "not_prepared" in its case. The limits sit in
    // the logs of a launch and not at the top of the report, yet they must limit the whole
    // summary.
    json::Value launch_limited = {{"prepared", 1}, {"captured", true}};
    launch_limited["launches"] = {
        {{"launchId", "L1"}, {"logs", {{"error", {{"fileChangedDuringScan", true}, {"mediaLinesTruncated", true}}}}}}};
    // A report, the reasons expected in this exact order, and the two flags. A text instead of an
    // object counts as neither prepared nor captured, and so do "true" as text and 1 as a number.
    // One case has two signs of a limited scan, a log filled to its tail limit (1000 of 1000
    // lines) and a truncated scan, and still gives the reason once.
    const struct {
        json::Value report;
        Reasons reasons;
        bool window, media;
    } cases[] = {
        {json::Value::object(), {"not_prepared", "not_captured"}, false, false},
        {"report", {"not_prepared", "not_captured"}, false, false},
        {ok, {}, false, false},
        {{{"prepared", "true"}, {"captured", 1}}, {"not_prepared", "not_captured"}, false, false},
        {with_logs(ok, {{"error", {{"truncatedBytes", 5}}}}), {"scan_window_limited"}, true, false},
        {with_logs({{"prepared", true}},
                   {{"access", {{"tailLinesMax", 1000}, {"lineCount", 1000}}}, {"process", {{"scanTruncated", true}}}}),
         {"not_captured", "scan_window_limited"}, true, false},
        {with_logs(ok, {{"process", {{"quicBlockLinesTruncated", true}}}}), {"media_evidence_limited"}, false, true},
        {launch_limited, {"not_prepared", "scan_window_limited", "media_evidence_limited"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report.dump());
        const json::Value summary = summarize_media_evidence(c.report, summary_zone);
        EXPECT_EQ(summary["schema"], "manual-media-summary-v1");
        // is_object() comes first so that value() is asked of objects alone; the report that is a
        // text must simply give false.
        EXPECT_EQ(summary["prepared"], c.report.is_object() && c.report.value("prepared", json::Value()) == true);
        EXPECT_EQ(summary["captured"], c.report.is_object() && c.report.value("captured", json::Value()) == true);
        EXPECT_EQ(summary["observationLimitReasons"], json::Value(c.reasons));
        EXPECT_EQ(summary["observationLimited"], !c.reasons.empty());
        EXPECT_EQ(summary["scanWindowLimited"], c.window);
        EXPECT_EQ(summary["mediaEvidenceLimited"], c.media);
        // This text and the count unit are part of the output and are compared word for word in
        // every case, even when the report is no object.
        EXPECT_EQ(summary["evidenceScope"],
                  "deduplicated Kernel log events with launch and request correlation; this does not include player "
                  "first-frame, buffer, or packet-level telemetry");
        EXPECT_EQ(summary["carrier"]["countUnit"],
                  "candidate log events; inspect launches.carrierRequestOutcomes for request-scoped dial and "
                  "handshake counts");
    }
}

TEST(MediaSummary, AttachedLaunchCountOnlyAsANonNegativeInteger) {
    // The type decides and not the value: 2.0 is a whole number but a floating one, so it becomes
    // null like -1, 2.5, "2" and true. Zero is valid and must not be taken for missing. An
    // accepted count comes out as unsigned, though 2 was given as signed.
    const struct {
        json::Value given;
        json::Value shown;
    } cases[] = {
        {2, 2u}, {0, 0u}, {2.0, nullptr}, {-1, nullptr}, {2.5, nullptr}, {"2", nullptr}, {true, nullptr},
    };
    for (const auto& c : cases) {
        const json::Value shown = summarize_media_evidence({{"attachedLaunchCount", c.given}}, summary_zone)["attachedLaunchCount"];
        EXPECT_EQ(shown.type(), c.shown.type()) << c.given.dump();  // 2.0 would equal 2 as a value
        EXPECT_EQ(shown, c.shown) << c.given.dump();
    }
    // A report without the member gives null too, and not 0.
    EXPECT_TRUE(summarize_media_evidence(json::Value::object(), summary_zone)["attachedLaunchCount"].is_null());
}

// Rebuilds the expected launches from the scoped ones by cutting just the two sample lists, so any
// other difference between the two fails the test.
TEST(MediaSummary, LaunchMediaTrimmedAndTheRestAsScoped) {
    std::vector<std::string> lines;
    for (int i = 0; i < 9; ++i)
        lines.push_back(xray("", "10:00:0" + std::to_string(i),
                             "app/dispatcher: sniffed domain: rr" + std::to_string(i) + ".googlevideo.com"));
    // These lines are errors and also name CDN hosts, so they add to both lists: 9 + 5 = 14 media
    // lines, of which the scoped result keeps 12, and 5 errors.
    for (int i = 0; i < 5; ++i)
        lines.push_back(xray("", "10:00:1" + std::to_string(i),
                             "proxy/vless/outbound: failed to read response header > rr" + std::to_string(i) +
                                 ".googlevideo.com:443"));
    LaunchReport logs;
    logs.lines("L1", "process", "mediaLines", lines);
    // A launch with a name but no lines. It must still appear in the summary, with its name and
    // with empty sample lists.
    logs.launch("L2")["nodeName"] = "second";
    logs.report["prepared"] = true;

    const std::vector<json::Value> scoped = scope_kernel_log_by_launch(logs.report, summary_zone);
    ASSERT_EQ(scoped.size(), 2u);
    // These two sizes guard the test itself: with no more than 6 samples or 3 error samples there
    // would be nothing to trim.
    ASSERT_EQ(scoped[0]["media"]["samples"].size(), 12u);
    ASSERT_EQ(scoped[0]["media"]["errorSamples"].size(), 5u);

    const json::Value summary = summarize_media_evidence(logs.report, summary_zone);
    EXPECT_EQ(summary["launchCount"], 2u);
    const json::Value& launches = summary["launches"];
    ASSERT_EQ(launches.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        json::Value expected = scoped[i];
        // Starts from empty arrays, so that the launch without samples expects [] and not null.
        expected["media"]["samples"] = json::Value::array();
        expected["media"]["errorSamples"] = json::Value::array();
        // Keeps the first 6 samples and, below, the first 3 error samples. The size check stops
        // the copy early for a launch that has fewer.
        for (std::size_t k = 0; k < scoped[i]["media"]["samples"].size() && k < 6; ++k)
            expected["media"]["samples"].push_back(scoped[i]["media"]["samples"][k]);
        for (std::size_t k = 0; k < scoped[i]["media"]["errorSamples"].size() && k < 3; ++k)
            expected["media"]["errorSamples"].push_back(scoped[i]["media"]["errorSamples"][k]);
        EXPECT_EQ(launches[i], expected) << i;
    }
    EXPECT_EQ(launches[1]["nodeName"], "second");
    // The media of the whole report is trimmed to the same limits as that of a launch.
    EXPECT_EQ(summary["media"]["samples"].size(), 6u);
    EXPECT_EQ(summary["media"]["errorSamples"].size(), 3u);
}

// Carrier attempts (eight, five within one second) around media requests
// under two ids, closes and HTTP failures: most regrouped members move.
TEST(MediaSummary, RegroupedMembersEqualTheirTwinsInMedia) {
    constexpr const char* dial = "transport/internet/websocket: creating connection to wss://node.example.com/ws";
    // Both 70001 and 70009 appear here in CDN requests, so the attempts added below under either
    // id have a request to belong to. The lines are not sorted by time.
    std::vector<std::string> lines = {
        xray("70001", "10:00:00", "app/dispatcher: sniffed domain: rr1---sn-a.googlevideo.com"),
        xray("70009", "10:00:00",
             "from tcp:127.0.0.1:50000 accepted tcp:rr2---sn-a.googlevideo.com:443 [socks-in -> direct-out]"),
        xray("", "10:00:00", "app/proxyman/outbound: retrying rr1---sn-a.googlevideo.com:443"),
        xray("", "10:00:02", std::string(dial) + " retry"),
        xray("70001", "10:00:02", "transport/internet/websocket: stream established"),
        xray("", "10:00:03", "transport/internet/websocket: connection closed with close 1000 (normal)"),
        xray("", "10:00:03", "proxy/vless/outbound: websocket close 1006 for rr4.googlevideo.com:443"),
        xray("", "10:00:03", "proxy/vless/outbound: rr5.googlevideo.com:443 404 Not Found"),
    };
    for (const char* time : {"10:00:01", "10:00:01.200", "10:00:01.400", "10:00:01.600", "10:00:01.999"})
        lines.push_back(xray("70001", time, std::string(dial) + " " + time));
    // With the five above, the one marked as a retry and the next line, this makes the eight
    // attempts.
    lines.push_back(xray("70009", "10:00:02.500", dial));
    lines.push_back(xray("70001", "10:00:04", std::string(dial) + " alone in its second"));
    LaunchReport logs;
    logs.lines("L1", "access", "mediaLines", lines);

    const json::Value summary = summarize_media_evidence(logs.report, summary_zone);
    const json::Value& media = summary["media"];
    // Checked against true and not just against its twin, since two false values would also be
    // equal. The unique id count is held above 1 for the same reason.
    EXPECT_EQ(summary["carrier"]["churnSuspected"], true);
    EXPECT_GT(summary["uniqueMediaRequestIdCount"].get<std::uint64_t>(), 1u);
    EXPECT_EQ(summary["phaseTiming"], media["phaseTiming"]);
    // Where a member stands in the summary and the name of its twin in "media". A null object
    // means that the member stands at the top level.
    const struct {
        const char *object, *member, *twin;
    } twins[] = {
        {nullptr, "uniqueMediaRequestIdCount", "mediaRequestIdCount"},
        {"closeCounts", "normal1000", "normalWebsocketClose1000Count"},
        {"closeCounts", "mediaNormal1000", "mediaNormalWebsocketClose1000Count"},
        {"closeCounts", "abnormal1006", "mediaAbnormalCloseCount"},
        {"closeCounts", "http404", "mediaHttp404Count"},
        {"closeCounts", "httpStatusFailure", "mediaHttpStatusFailureCount"},
        {"carrier", "attemptCount", "mediaCarrierConnectionAttemptCount"},
        {"carrier", "streamOpenCount", "mediaCarrierStreamOpenCount"},
        {"carrier", "successEvidenceCount", "mediaCarrierSuccessEvidenceCount"},
        {"carrier", "failureCount", "mediaCarrierFailureCount"},
        {"carrier", "retryCount", "mediaCarrierRetryCount"},
        {"carrier", "concurrentWindowPeak", "mediaCarrierConcurrentWindowPeak"},
        {"carrier", "concurrentWindowCount", "mediaCarrierConcurrentWindowCount"},
        {"carrier", "churnSuspected", "mediaCarrierChurnSuspected"},
        {"route", "proxyRouteCount", "proxyRouteCount"},
        {"route", "directRouteCount", "directRouteCount"},
        {"route", "mediaDirectRouteCount", "mediaDirectRouteCount"},
        {"route", "unknownRouteCount", "unknownRouteCount"},
        {"requestId", "uniqueCount", "mediaRequestIdCount"},
        {"requestId", "idlessCount", "mediaRequestIdlessCount"},
        {"requestId", "associationCandidateCount", "requestIdAssociationCandidateCount"},
        {"requestId", "strictAssociationCount", "requestIdStrictAssociationCount"},
        {"requestId", "weakObservationCount", "requestIdWeakObservationCount"},
        {"requestId", "conflictCount", "requestIdConflictCount"},
        {"requestId", "reuseCount", "requestIdReuseCount"},
    };
    std::size_t moved = 0;
    for (const auto& t : twins) {
        const json::Value& value = t.object ? summary[t.object][t.member] : summary[t.member];
        EXPECT_EQ(value, media[t.twin]) << t.member;
        // Counts the members that are neither 0 nor false. Without it, a fixture that moved
        // nothing would pass, and so would a member joined to the wrong twin while both are zero.
        if (value != 0 && value != false) ++moved;
    }
    EXPECT_GE(moved, 12u) << "the fixture moves too few members to tell them apart";
    // The sizes catch a member added without a row in the table: 5, 4 and 7 equal the rows of
    // their objects, and the 9 of the carrier are its 8 rows plus "countUnit", which has no twin.
    EXPECT_EQ(summary["closeCounts"].size(), 5u);
    EXPECT_EQ(summary["carrier"].size(), 9u);
    EXPECT_EQ(summary["route"].size(), 4u);
    EXPECT_EQ(summary["requestId"].size(), 7u);
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
