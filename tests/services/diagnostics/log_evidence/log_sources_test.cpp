// The report's log sources as the evidence readers take them: which sources
// stand for a name, the scan-window tests, the tagged lines with their labels
// merged, and how many launches a report shows.
#include "services/diagnostics/log_evidence/log_sources.h"

#include <gtest/gtest.h>

#include <limits>

#include "services/diagnostics/log_evidence/launch_scoping.h"
#include "services/diagnostics/log_evidence/launch_markers.h"
#include "services/diagnostics/log_evidence/launch_report_fixture.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using testing::LaunchReport;
using testing::sing_box_line;

std::vector<std::string> tails_of(const json::Value& report, std::string_view name) {
    return collect_kernel_log_tail_lines(report, name);
}

// Sources are chosen per name: while some launch carries a source of that name, the top-level one
// of the same name is ignored, so "top-access" never shows in the result. Lines come out in launch
// order, then in the order they were added.
TEST(LogSourcesSelection, LaunchSourcesFirstElseTopLevel) {
    LaunchReport f;
    f.lines("L1", "access", "tail", {"a1"}).lines("L2", "access", "tail", {"a2"});
    // The number sits between "a2" and "a3": an entry that is not a string is dropped by itself,
    // and the lines after it are still read.
    f.source("L2", "access")["tail"].push_back(7);
    f.lines("L2", "access", "tail", {"a3"});
    f.lines("", "access", "tail", {"top-access"}).lines("", "error", "tail", {"top-error"});
    // L3's logs are text and the next list entry is a bare number. Both must be passed over
    // without failing and without hiding the sources of L1 and L2.
    f.launch("L3")["logs"] = "not an object";
    f.report["launches"].push_back(42);
    // Only L2 has media lines. L1's source is still selected but has no such field, so it adds
    // nothing.
    f.lines("L2", "access", "mediaLines", {"m2"});

    EXPECT_EQ(tails_of(f.report, "access"), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(collect_kernel_log_media_lines(f.report, "access"), (std::vector<std::string>{"m2"}));
    // No launch carries an error source: the whole capture's.
    EXPECT_EQ(tails_of(f.report, "error"), (std::vector<std::string>{"top-error"}));
    // No launch and no top-level entry is named "process", so the result is empty rather than an
    // error.
    EXPECT_TRUE(tails_of(f.report, "process").empty());
    // A launch as the scope has no launches: its own source.
    EXPECT_EQ(tails_of(f.report["launches"][1], "access"), (std::vector<std::string>{"a2", "a3"}));

    // An empty launch list reads as none; a source of another kind is selected, yet holds no lines.
    json::Value report = {{"launches", json::Value::array()}, {"logs", {{"access", {{"tail", {"x"}}}}, {"error", "text"}}}};
    EXPECT_EQ(tails_of(report, "access"), (std::vector<std::string>{"x"}));
    // Selection looks at whether the name is present, not at the kind of its value: the text
    // "error" counts as one source, and only the line collector then finds nothing in it.
    EXPECT_EQ(select_kernel_log_sources(report, "error").size(), 1u);
    EXPECT_TRUE(tails_of(report, "error").empty());
    // A report that is not an object has no sources to select, so callers need no type check
    // beforehand.
    EXPECT_TRUE(select_kernel_log_sources(json::Value("report"), "access").empty());
}

// The media stream's three kinds share the tail's selection: strings only,
// source by source; a counter adds only non-negative whole numbers, saturating.
TEST(LogSourcesSelection, MediaStreamKindsAndCountersFollowTheSameSources) {
    LaunchReport f;
    f.lines("L1", "access", "unsniffedTcp443Lines", {"u1"}).lines("L2", "access", "unsniffedTcp443Lines", {"u2"});
    f.source("L1", "access")["mediaCarrierLines"] = json::Value::array({"c1", 1, nullptr, "c2"});
    // A string where a list belongs gives no lines. L2's source is nevertheless the selected one,
    // so the top-level "top" is not used in its place.
    f.source("L2", "access")["quicBlockLines"] = "q";
    f.lines("", "access", "quicBlockLines", {"top"});
    EXPECT_EQ(collect_kernel_log_unsniffed_tcp443_lines(f.report, "access"), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(collect_kernel_log_media_carrier_lines(f.report, "access"), (std::vector<std::string>{"c1", "c2"}));
    EXPECT_TRUE(collect_kernel_log_quic_block_lines(f.report, "access").empty());
    EXPECT_TRUE(collect_kernel_log_quic_block_lines(f.report, "process").empty());

    struct Case {
        json::Value first, second;
        std::uint64_t sum;
    };
    // Traced by kind: 3.0 is a floating value and adds nothing, so 3.0 and 5 give 5; -2 and the
    // text "5" are dropped the same way; null and true give 0. The largest 64-bit value plus 5
    // stays at the largest value instead of wrapping round to 4.
    const Case cases[] = {{5, 7, 12}, {3.0, 5, 5}, {-2, 5, 5}, {"5", 5, 5}, {nullptr, true, 0},
                          {std::numeric_limits<std::uint64_t>::max(), 5, std::numeric_limits<std::uint64_t>::max()}};
    for (const auto& c : cases) {
        // Each case overwrites the same two fields, so one fixture serves them all and no earlier
        // counter is left in the sum.
        f.source("L1", "access")["quicBlockLineTotalCount"] = c.first;
        f.source("L2", "access")["quicBlockLineTotalCount"] = c.second;
        EXPECT_EQ(sum_kernel_log_source_counter(f.report, "access", "quicBlockLineTotalCount"), c.sum) << c.first;
    }
    // A null report sums to zero, like one without any counter.
    EXPECT_EQ(sum_kernel_log_source_counter(json::Value(), "access", "quicBlockLineTotalCount"), 0u);
}

TEST(LogSourcesScanWindow, LimitedWhenCutCappedStoppedOrChanged) {
    // truncatedBytes counts only as a positive whole number, so 1.5 does not. The line cap is
    // reached at equality: 5 lines under a cap of 5 are limited, 4 are not. A cap of 0 means no
    // cap, and a cap without a lineCount proves nothing. The two flags need a real JSON true, not
    // the text "true".
    const struct {
        json::Value source;
        bool limited;
    } cases[] = {
        {json::Value::object(), false},
        {{{"truncatedBytes", 1}}, true},
        {{{"truncatedBytes", 0}}, false},
        {{{"truncatedBytes", -1}}, false},
        {{{"truncatedBytes", 1.5}}, false},
        {{{"tailLinesMax", 0}, {"lineCount", 5}}, false},
        {{{"tailLinesMax", 5}, {"lineCount", 5}}, true},
        {{{"tailLinesMax", 5}, {"lineCount", 4}}, false},
        {{{"tailLinesMax", 5}}, false},
        {{{"scanTruncated", true}}, true},
        {{{"scanTruncated", "true"}}, false},
        {{{"fileChangedDuringScan", true}}, true},
        {{{"fileChangedDuringScan", false}}, false},
    };
    for (const auto& c : cases) {
        LaunchReport f;
        // L1 holds an empty, unlimited source in front of the case, so a limited window in a later
        // launch must be enough for the whole name.
        f.source("L1", "error") = json::Value::object();
        f.source("L2", "error") = c.source;
        EXPECT_EQ(is_kernel_log_scan_window_limited(f.report, "error"), c.limited) << c.source.dump();
        // A limit on "error" does not carry over to "access", which has no source here.
        EXPECT_FALSE(is_kernel_log_scan_window_limited(f.report, "access"));
    }
}

TEST(LogSourcesScanWindow, MediaLinesTruncatedByAnySourceFlag) {
    // The call takes no source name, so the flags are spread over access, process and error to
    // show that all three are searched. The number 1 is not true, and scanTruncated belongs to the
    // scan window, not to the media lists.
    const struct {
        const char* name;
        json::Value source;
        bool truncated;
    } cases[] = {
        {"access", {{"mediaLinesTruncated", true}}, true},
        {"process", {{"quicBlockLinesTruncated", true}}, true},
        {"error", {{"mediaCarrierLinesTruncated", true}}, true},
        {"error", {{"unsniffedTcp443LinesTruncated", true}}, true},
        {"access", {{"mediaLinesTruncated", 1}}, false},
        {"access", {{"scanTruncated", true}}, false},
    };
    for (const auto& c : cases) {
        LaunchReport f;
        // An explicit false in L1 must not end the search before L2's source is read.
        f.source("L1", c.name) = {{"mediaLinesTruncated", false}};
        f.source("L2", c.name) = c.source;
        EXPECT_EQ(kernel_media_lines_truncated(f.report), c.truncated) << c.name << " " << c.source.dump();
    }
    LaunchReport f;
    f.source("L1", "access") = {{"mediaLinesTruncated", true}};
    // The single-flag test stays within the source name it is given, unlike the call above.
    EXPECT_TRUE(any_kernel_log_source_flag(f.report, "access", "mediaLinesTruncated"));
    EXPECT_FALSE(any_kernel_log_source_flag(f.report, "error", "mediaLinesTruncated"));
}

TEST(LogSourcesLines, OneRecordPerTextWithLabelsJoined) {
    const std::string dial = sing_box_line("10:00:01", "outbound/vless[proxy]: outbound connection to example.com:443");
    const std::string reset = "[70001] proxy/vless: connection reset";
    LaunchReport f;
    f.lines("", "access", "tail", {dial, reset}).lines("", "access", "mediaLines", {dial});
    f.lines("", "error", "socketErrorLines", {dial}).lines("", "error", "tail", {reset});
    // The launch id and the label prefix are separate arguments: the id is stored on each record,
    // the prefix only starts the label, which is built as prefix, source name and field name.
    auto lines = collect_kernel_log_lines_by_kind(f.report, std::string("L7"), "launch-L7");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, dial);
    // The dial text occurs in three fields and becomes one record, its labels joined by "|" in the
    // order in which they were met.
    EXPECT_EQ(lines[0].source, "launch-L7-access-tail|launch-L7-access-mediaLines|launch-L7-error-socketErrorLines");
    EXPECT_EQ(lines[0].launch_id, "L7");
    // 36001 is 10:00:01 as seconds of the day: 10 * 3600 + 1.
    EXPECT_EQ(lines[0].timestamp, (timestamp::Instant{timestamp::days_from_civil(2025, 3, 14) * 86400 + 36001, 0}));
    EXPECT_EQ(lines[1].source, "launch-L7-access-tail|launch-L7-error-tail");
    // The reset line carries its id in leading brackets but no time, so the record has a request
    // id and an empty timestamp.
    EXPECT_EQ(lines[1].request_id, "70001");
    EXPECT_FALSE(lines[1].timestamp);

    // The same text in two launches, collected over the whole report: once, its label once.
    LaunchReport two;
    two.lines("L1", "error", "tail", {reset}).lines("L2", "error", "tail", {reset, dial});
    // Without a launch id the records of both launches look alike, so the reset text merges across
    // them, and its two equal labels are written once. With dial that makes two records out of
    // three lines.
    lines = collect_kernel_log_lines_by_kind(two.report, std::nullopt, "sing-box");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].source, "sing-box-error-tail");
    EXPECT_FALSE(lines[0].launch_id);

    // Merging keeps launches apart and writes a label behind an empty one without "|".
    std::vector<KernelLogLine> records(3);
    // All three share one text. The first two also share the absent launch id and merge into "b";
    // the third has launch L2 and stays a record of its own.
    records[0].line = records[1].line = records[2].line = "same";
    records[1].source = "b";
    records[2].launch_id = "L2";
    records[2].source = "c";
    auto merged = merge_duplicate_log_lines(records);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].source, "b");
    EXPECT_EQ(merged[1].source, "c");
}

TEST(LogSourcesLaunchCount, ListElseLegacyMarkersElseLaunchCount) {
    const std::string legacy1 = "===== 2025-03-14T10:00:00+00:00 kernel-diagnostic-launch type=tun =====";
    const std::string legacy2 = "===== 2025-03-14T10:05:00+00:00 kernel-diagnostic-launch type=tun =====";
    const std::string own = "===== 2025-03-14T10:00:00+00:00 sing-box-diagnostic-launch launch_id=launch-1 =====";
    LaunchReport listed;
    listed.launch("L1");
    listed.launch("L2");
    // A count that contradicts the list: the two listed launches win over 7.
    listed.report["launchCount"] = 7;
    LaunchReport legacy;
    // An empty list does not mean zero launches; the count moves on to the markers.
    legacy.report["launches"] = json::Value::array();
    // legacy1 is repeated, so three marker lines stand for two launches. That result also wins
    // over the launchCount of 7.
    legacy.lines("", "process", "tail", {legacy1, legacy2, legacy1}).report["launchCount"] = 7;
    LaunchReport own_words;
    // This marker has other words than the legacy one and is not counted here, so the answer is
    // launchCount, 3, and not 1.
    own_words.lines("", "process", "tail", {own}).report["launchCount"] = 3;
    LaunchReport negative;
    // A negative count reads as 0 and must not turn into a huge unsigned number.
    negative.report["launchCount"] = -1;
    const struct {
        const char* what;
        json::Value report;
        std::uint64_t count;
    } cases[] = {
        {"launch list", listed.report, 2},
        {"legacy markers", legacy.report, 2},
        {"own marker words", own_words.report, 3},
        {"negative launchCount", negative.report, 0},
        {"nothing", json::Value::object(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count_kernel_launches(c.report), c.count) << c.what;
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
