// The capture seen launch by launch: the summaries of a launch list and of
// legacy markers, the merged media evidence with its whole-report fallback,
// and the merge rules of the evidence record.
#include "services/diagnostics/log_evidence/launch_scoping.h"

#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/carrier_outcomes.h"
#include "services/diagnostics/log_evidence/launch_report_fixture.h"
#include "services/diagnostics/log_evidence/media_evidence_json.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using testing::LaunchReport;
using testing::sing_box_line;

// Feeds hand-built reports to the launch scoping functions and compares the JSON summaries or
// evidence records they return. Reports come from LaunchReport, which creates launches and sources
// as they are first named, so the order of the building calls sets the positions the expectations
// use. The three shared lines differ in what they add: one carries a bind error, one names a
// YouTube host and one matches nothing. Their clock times matter just to the legacy marker test,
// where the time range decides which launch a line belongs to. The last test skips reports at
// first and fills two records by hand, so that each merge rule shows by itself.
const std::string kScopeBindError = sing_box_line("10:00:02",
    "connection: open connection to 1.2.3.4:53 using outbound/direct[direct]: bind: Only one usage of each socket "
    "address (protocol/network address/port) is normally permitted.");
const std::string kScopeYoutube = sing_box_line("10:00:01", "inbound/tun[tun-in]: inbound connection to www.youtube.com:443");
const std::string kScopeOrdinary = sing_box_line("10:00:03", "inbound/http[http-in]: inbound connection to example.com:443");

TEST(LaunchScoping, LaunchListSummaries) {
    LaunchReport f;
    // The writes through this reference come before another entry is pushed onto the same array,
    // so nothing relies on the reference once the array has grown.
    json::Value& first = f.launch("L1");
    first["launchAt"] = "2025-03-14T10:00:00+00:00";
    first["attached"] = false;
    first["parentPid"] = 4120;
    // A negative pid and a number in place of a node name are unusable values: the summary gives
    // null for both, while the valid 4120 above passes through.
    first["childPid"] = -1;
    first["nodeName"] = 5;
    // The source claims ten lines but holds a single tail line, which tells the two possible
    // origins of the count apart: the summary has to report 10, not 1.
    f.lines("L1", "access", "tail", {kScopeOrdinary}).source("L1", "access")["lineCount"] = 10;
    f.source("L1", "process")["lineCount"] = 3;
    // Two of the three lines carry the bind error and the third has no error class, so the line
    // count and the class counts must differ.
    f.lines("L1", "error", "socketErrorLines", {kScopeBindError, kScopeOrdinary, kScopeBindError});
    // Pushed straight into the array, since launch() would give the entry an id. Its place as the
    // second entry is what yields "launch-2" below.
    f.report["launches"].push_back({{"logs", {{"access", {{"lineCount", 2}, {"mediaLines", {kScopeYoutube}}}}}}});
    // An entry that is no object still takes a position, so the result has three summaries and its
    // id is "launch-3".
    f.report["launches"].push_back(42);

    auto summaries = scope_kernel_log_by_launch(f.report);
    ASSERT_EQ(summaries.size(), 3u);
    const json::Value& l1 = summaries[0];
    EXPECT_EQ(l1["launchId"], "L1");
    EXPECT_EQ(l1["launchAt"], "2025-03-14T10:00:00+00:00");
    EXPECT_EQ(l1["attached"], false);
    EXPECT_EQ(l1["parentPid"], 4120);
    EXPECT_TRUE(l1["childPid"].is_null());
    EXPECT_TRUE(l1["nodeName"].is_null());
    // The counts are the sources' own lineCount values. The error source holds three lines but has
    // no lineCount, so it reads 0.
    EXPECT_EQ(l1["logLineCounts"], (json::Value{{"access", 10}, {"error", 0}, {"process", 3}}));
    // In a launch list the lines of the set are counted whether or not they have a class: 3 here,
    // against 2 in the class counts.
    EXPECT_EQ(l1["socketErrorLineCount"], 3);
    EXPECT_EQ(l1["socketErrorClassCounts"], (json::Value{{"bind-conflict", 2}}));
    EXPECT_EQ(l1["carrierRequestOutcomes"]["schema"], "carrier-request-outcomes-v1");
    EXPECT_FALSE(l1.contains("legacyMarker"));

    // Without `launchId`: its position names it and prefixes its lines' labels.
    const json::Value& second = summaries[1];
    EXPECT_EQ(second["launchId"], "launch-2");
    EXPECT_EQ(second["media"]["youtubeEntryCount"], 1);
    ASSERT_EQ(second["media"]["samples"].size(), 1u);
    // The label is "launch-", the id, the source and the set. With the id "launch-2" taken from
    // the position, the word launch appears twice, which is expected.
    EXPECT_EQ(second["media"]["samples"][0]["source"], "launch-launch-2-access-mediaLines");

    // Not an object: nulls and zeros.
    const json::Value& third = summaries[2];
    EXPECT_EQ(third["launchId"], "launch-3");
    for (const char* key : {"launchAt", "attachAt", "attachError", "proxyType", "proxyMode", "nodeName", "finishedAt",
                            "finishReason", "attached", "parentPid", "childPid"})
        EXPECT_TRUE(third[key].is_null()) << key;
    EXPECT_EQ(third["logLineCounts"], (json::Value{{"access", 0}, {"error", 0}, {"process", 0}}));
    // Comparing with the counts of a default record keeps the check complete when a count is
    // added: an empty launch has to show the same keys and values as no evidence.
    EXPECT_EQ(third["media"], build_media_evidence_counts(KernelMediaEvidence{}));
    EXPECT_EQ(third["socketErrorClassCounts"], json::Value::object());
    EXPECT_EQ(third["carrierRequestOutcomes"], summarize_carrier_request_outcomes({}));
}

TEST(LaunchScoping, LegacyMarkerSummaries) {
    LaunchReport f;
    // The empty launch name puts the lines under the top-level logs and leaves the report without
    // a launch list, so the launches have to come from the markers. The first marker has a node
    // name with a space in it, which must run up to the next key; the second has neither an id nor
    // a node.
    f.lines("", "process", "tail",
            {"===== 2025-03-14T10:00:00.123+00:00 kernel-diagnostic-launch launch_id=launch-7 type=tun mode=rule "
             "node=Tokyo 2 parent_pid=4120 =====",
             "===== 2025-03-14T10:05:00+00:00 kernel-diagnostic-launch type=proxy =====",
             "===== 2025-03-14T10:06:00+00:00 kernel-diagnostic-finish reason=stop =====",
             sing_box_line("09:00:00", "before any launch")});
    // By their times, 10:00:02 and 10:00:03 fall into the first launch (10:00:00.123 to 10:05:00)
    // and 10:05:30 into the second (10:05:00 to 10:06:00). The source a line stands in plays no
    // part.
    f.lines("", "error", "socketErrorLines", {kScopeBindError, kScopeOrdinary, sing_box_line("10:05:30", "second launch")});
    auto summaries = scope_kernel_log_by_launch(f.report);
    ASSERT_EQ(summaries.size(), 2u);
    const json::Value& first = summaries[0];
    EXPECT_EQ(first["launchId"], "launch-7");
    EXPECT_EQ(first["launchAt"], "2025-03-14T10:00:00.123+00:00");
    // The first launch has no finish marker of its own, so the start of the next launch ends it.
    // That is also why it has a finishedAt but a null finishReason.
    EXPECT_EQ(first["endAt"], "2025-03-14T10:05:00+00:00");
    EXPECT_EQ(first["finishedAt"], first["endAt"]);
    EXPECT_EQ(first["proxyType"], "tun");
    EXPECT_EQ(first["proxyMode"], "rule");
    EXPECT_EQ(first["nodeName"], "Tokyo 2");
    EXPECT_EQ(first["parentPid"], 4120);
    for (const char* key : {"attached", "attachError", "finishReason"}) EXPECT_TRUE(first[key].is_null()) << key;
    EXPECT_EQ(first["legacyMarker"], true);
    EXPECT_EQ(first["associationScope"], "legacy-marker-time-range");
    EXPECT_EQ(first["scopedEvidenceLineCount"], 2);
    // This counts the lines that belong to no launch, here the one from 09:00:00, and both
    // summaries show the same 1. Counting what lies outside this launch would give 2 here, as the
    // 10:05:30 line would join it.
    EXPECT_EQ(first["unscopedEvidenceLineCount"], 1);
    EXPECT_EQ(first["logLineCounts"], (json::Value{{"evidence", 2}}));
    // Unlike in a launch list, the ordinary line is not counted although it stands in
    // socketErrorLines: of the two lines in the range, one has an error class.
    EXPECT_EQ(first["socketErrorLineCount"], 1);
    EXPECT_EQ(first["socketErrorClassCounts"], (json::Value{{"bind-conflict", 1}}));
    EXPECT_EQ(first["carrierRequestOutcomes"]["schema"], "carrier-request-outcomes-v1");

    const json::Value& second = summaries[1];
    EXPECT_EQ(second["launchId"], "legacy-launch-2");  // its position among the launch marker texts
    EXPECT_EQ(second["endAt"], "2025-03-14T10:06:00+00:00");
    EXPECT_TRUE(second["nodeName"].is_null());
    EXPECT_EQ(second["scopedEvidenceLineCount"], 1);
    EXPECT_EQ(second["unscopedEvidenceLineCount"], 1);
    EXPECT_EQ(second["socketErrorClassCounts"], json::Value::object());

    // The client's own marker words open no launch.
    LaunchReport own;
    // The line has the marker form with an id and a type, so its differing marker word is what
    // must keep it from opening a launch.
    own.lines("", "process", "tail",
              {"===== 2025-03-14T10:00:00+00:00 sing-box-diagnostic-launch launch_id=launch-1 type=Tun =====",
               kScopeOrdinary});
    EXPECT_TRUE(scope_kernel_log_by_launch(own.report).empty());
}

TEST(LaunchScoping, ScanMergesLaunchesOrRescansTheWholeReport) {
    LaunchReport media;
    media.lines("L1", "access", "mediaLines", {kScopeYoutube});
    // The same YouTube line stands in both launches to show that equal lines of different launches
    // are not folded into one. The bind error beside it adds no media sample, so two samples
    // remain.
    media.lines("L2", "access", "mediaLines", {kScopeYoutube, kScopeBindError});
    KernelMediaEvidence merged = scan_kernel_launches(media.report);
    EXPECT_EQ(merged.youtube_entry_count, 2u);  // once per launch
    ASSERT_EQ(merged.samples.size(), 2u);
    EXPECT_EQ(merged.samples[0]["source"], "launch-L1-access-mediaLines");

    // No media in the launches: the whole report again under "sing-box" (the
    // launches' access sources, the top-level error source).
    LaunchReport quiet;
    quiet.lines("L1", "access", "tail", {kScopeBindError, kScopeOrdinary});
    quiet.lines("", "error", "mediaLines", {kScopeYoutube});
    KernelMediaEvidence whole = scan_kernel_launches(quiet.report);
    EXPECT_EQ(whole.youtube_entry_count, 1u);
    ASSERT_EQ(whole.samples.size(), 1u);
    EXPECT_EQ(whole.samples[0]["source"], "sing-box-error-mediaLines");
    // The fallback result is the whole-report record itself, field for field, and not that record
    // added to what the launches gave.
    EXPECT_EQ(whole, aggregate_launch_evidence(quiet.report, "sing-box"));
}

TEST(LaunchScoping, MergeRulesByGroup) {
    KernelMediaEvidence a, b;
    // The sum would wrap round to 0. The merged count has to stay at the maximum instead.
    a.media_domain_hit_count = std::numeric_limits<std::uint64_t>::max();
    b.media_domain_hit_count = 1;
    a.youtube_entry_count = 2;
    b.youtube_entry_count = 3;
    b.media_carrier_gap_over5s_count = 4;
    // Of two gaps the larger is kept, 9 out of 5 and 9. Where one record has no gap, the other's 7
    // stands.
    a.media_cdn_max_gap_ms = 5;
    b.media_cdn_max_gap_ms = 9;
    b.media_carrier_max_gap_ms = 7;
    // A delay goes the other way from a gap: the smaller one wins, 200 out of 300 and 200.
    a.quic_to_tcp_fallback_delay_ms = 300;
    b.quic_to_tcp_fallback_delay_ms = 200;
    // Peaks of two records are not reached at the same moment, so the larger stands: 3, not 5.
    a.media_carrier_concurrent_window_peak = 3;
    b.media_carrier_concurrent_window_peak = 2;
    // The earlier instant wins, 50 before 100. The TCP instant is set in b alone and must be taken
    // over, not lost because a has none to compare it with.
    a.first_media_cdn_at = timestamp::Instant{100, 0};
    b.first_media_cdn_at = timestamp::Instant{50, 0};
    b.first_tcp_media_at = timestamp::Instant{70, 0};
    // The times of b enclose those of a, so both ends have to move: the first to 10:00:01 and the
    // last to 10:00:09.
    a.first_observed_at = "+0000 2025-03-14 10:00:05";
    a.last_observed_at = "+0000 2025-03-14 10:00:06";
    b.first_observed_at = "+0000 2025-03-14 10:00:01";
    b.last_observed_at = "+0000 2025-03-14 10:00:09";
    // The ten samples of a stay in front and those of b fill the rest up to the limit, so the last
    // one kept is a "b". The error samples start from an empty list and are bound by their own
    // limit.
    a.samples.assign(10, json::Value("a"));
    b.samples.assign(5, json::Value("b"));
    b.error_samples.assign(7, json::Value("e"));
    // Tallies add up by key: x becomes 1 + 2 = 3, and y, which a lacks, is added with its 1.
    a.media_error_class_counts = {{"x", 1}};
    b.media_error_class_counts = {{"x", 2}, {"y", 1}};
    b.media_carrier_failure_class_counts = {{"z", 1}};
    // Request ids are joined as a set, so the shared "2" counts once and three ids remain, not
    // four.
    a.media_request_ids = {"1", "2"};
    b.media_request_ids = {"2", "3"};

    merge_kernel_media_evidence(a, b);
    EXPECT_EQ(a.media_domain_hit_count, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(a.youtube_entry_count, 5u);
    EXPECT_EQ(a.media_carrier_gap_over5s_count, 4u);
    EXPECT_EQ(a.media_cdn_max_gap_ms, 9u);
    EXPECT_EQ(a.media_carrier_max_gap_ms, 7u);
    EXPECT_EQ(a.quic_to_tcp_fallback_delay_ms, 200u);
    EXPECT_EQ(a.media_carrier_concurrent_window_peak, 3u);
    EXPECT_EQ(a.first_media_cdn_at, (timestamp::Instant{50, 0}));
    EXPECT_EQ(a.first_tcp_media_at, (timestamp::Instant{70, 0}));
    EXPECT_EQ(a.first_observed_at, "+0000 2025-03-14 10:00:01");
    EXPECT_EQ(a.last_observed_at, "+0000 2025-03-14 10:00:09");
    EXPECT_EQ(a.samples.size(), media_sample_limit);
    EXPECT_EQ(a.samples.back(), "b");
    EXPECT_EQ(a.error_samples.size(), media_error_sample_limit);
    EXPECT_EQ(a.media_error_class_counts, (TextTally{{"x", 3}, {"y", 1}}));
    EXPECT_EQ(a.media_carrier_failure_class_counts, (TextTally{{"z", 1}}));
    EXPECT_EQ(a.media_request_ids, (std::set<std::string>{"1", "2", "3"}));

    // Every count the counts object shows doubles when a record meets itself,
    // except the peak and the request id set.
    LaunchReport f;
    f.lines("L1", "error", "mediaLines", {kScopeYoutube, kScopeBindError, kScopeOrdinary});
    // The function takes a single launch as well as a whole report, since both keep their sources
    // under "logs". The label is passed in by the caller.
    KernelMediaEvidence once = aggregate_launch_evidence(f.report["launches"][0], "launch-L1");
    // Set by hand, because a peak of 0 would look the same whether the merge kept or doubled it.
    once.media_carrier_concurrent_window_peak = 4;
    KernelMediaEvidence twice = once;
    merge_kernel_media_evidence(twice, once);
    // The counts of `once` are taken after it was merged into its copy, so the comparison also
    // relies on the merge leaving its source unchanged.
    const json::Value before = build_media_evidence_counts(once), after = build_media_evidence_counts(twice);
    for (const auto& [key, value] : before.items()) {
        // Nulls, texts and other values that are no unsigned numbers have nothing to double. The
        // window length is skipped as well, since it is not an amount that merging adds up.
        if (!value.is_number_unsigned() || key == "mediaCarrierConcurrencyWindowMs") continue;
        const bool kept = key == "mediaCarrierConcurrentWindowPeak" || key == "mediaRequestIdCount";
        EXPECT_EQ(after[key], kept ? value.get<std::uint64_t>() : 2 * value.get<std::uint64_t>()) << key;
    }
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
