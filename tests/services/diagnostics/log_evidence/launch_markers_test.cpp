// Launch marker lines as the client writes them and as legacy logs carry them,
// the launches and windows rebuilt from them, and evidence lines split among
// those windows.
#include "services/diagnostics/log_evidence/launch_markers.h"

#include <gtest/gtest.h>

#include "services/diagnostics/log_evidence/launch_report_fixture.h"
#include "services/kernel/kernel_process/diagnostic_logs.h"

namespace pyrrox::diagnostic_log_evidence {
namespace {

using testing::sing_box_line;

// The day is fixed to 14 March 2025, the date of the marker lines here, so the tests need to give
// only the time, in UTC.
timestamp::Instant marker_utc(unsigned hour, unsigned minute, unsigned second = 0, std::uint32_t nanoseconds = 0) {
    return {timestamp::days_from_civil(2025, 3, 14) * 86400 + hour * 3600 + minute * 60 + second, nanoseconds};
}

// Turns a line in the client's wording into the legacy one by replacing the first occurrence. The
// line must contain the client's word: without it find gives npos, and replace throws
// std::out_of_range.
std::string legacy_words(std::string line) {
    const std::string own = "sing-box-diagnostic-";
    return line.replace(line.find(own), own.size(), "kernel-diagnostic-");
}

TEST(LaunchMarkerLines, ClientWritersGiveTimesButNoLegacyMarkers) {
    kernel_live_capture::KernelDiagnosticLaunch launch;
    launch.launch_id = "launch-0123456789abcdef0123456789abcdef";
    launch.launch_at = "2025-03-14T18:04:05.123+08:00";
    launch.proxy_type = "Tun";
    launch.proxy_mode = "Rule";
    launch.node_name = "Tokyo 2";
    launch.parent_pid = 4120;
    const std::string at = "2025-03-14T10:04:06+00:00";
    const std::string lines[] = {
        kernel_process::diagnostic_launch_header(launch),
        kernel_process::diagnostic_launch_error_line(at, launch.launch_id, "spawn failed: access denied"),
        kernel_process::diagnostic_attach_line(at, launch.launch_id, 77),
    };
    // Listed in the order of lines above. The first comes from launch_at, where 18:04:05.123 at
    // +08:00 is 10:04:05.123 UTC.
    const timestamp::Instant times[] = {marker_utc(10, 4, 5, 123'000'000), marker_utc(10, 4, 6), marker_utc(10, 4, 6)};
    for (std::size_t i = 0; i < 3; ++i) {
        // A time can be read from the client's lines although they are not legacy launch markers,
        // so a parsed time alone must not be taken as proof of a marker.
        EXPECT_EQ(parse_launch_marker_time(lines[i]), times[i]) << lines[i];
        EXPECT_FALSE(parse_launch_marker(lines[i], 1)) << lines[i];
        EXPECT_FALSE(has_launch_marker_word(lines[i]) || has_finish_marker_word(lines[i])) << lines[i];
    }

    // With the legacy words the header is a launch marker; the error and attach lines are none.
    auto marker = parse_launch_marker(legacy_words(lines[0]), 3);
    // Must be an ASSERT: the checks that follow dereference the marker.
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->launch_id, launch.launch_id);
    EXPECT_EQ(marker->proxy_type, "Tun");
    EXPECT_EQ(marker->proxy_mode, "Rule");
    EXPECT_EQ(marker->node_name, "Tokyo 2");
    EXPECT_EQ(marker->parent_pid, 4120u);
    EXPECT_EQ(marker->start, times[0]);
    EXPECT_EQ(marker->line, legacy_words(lines[0]));
    // A single line cannot tell when its launch ended; parse_legacy_launch_markers fills in the
    // end once it has the other markers.
    EXPECT_FALSE(marker->end);
    EXPECT_FALSE(parse_launch_marker(legacy_words(lines[1]), 1));
    EXPECT_FALSE(parse_launch_marker(legacy_words(lines[2]), 1));
}

TEST(LaunchMarkerLines, FieldsPidsNodesAndTimes) {
    const struct {
        const char* line;
        const char* key;
        std::optional<std::string> value;
    } fields[] = {
        {"===== t kernel-diagnostic-launch type= mode=tun =====", "type", "mode=tun"},
        {"===== t kernel-diagnostic-launch type= =====", "type", std::nullopt},
        {"===== t kernel-diagnostic-launch parent_pid=4120=====", "parent_pid", "4120"},
        {"===== t kernel-diagnostic-launch xtype=tun =====", "type", std::nullopt},
        {"===== t kernel-diagnostic-launch mode=\u00a0rule =====", "mode", "rule"},
    };
    // Spaces after the equals sign are skipped, so an empty "type=" takes the next word,
    // "mode=tun", as its value. The closing "=====" is no value and is cut off when it touches
    // one, as in "4120=====". A key has to start a word, so "xtype=" does not answer for "type".
    for (const auto& c : fields) EXPECT_EQ(marker_field_value(c.line, c.key), c.value) << c.line;

    const std::string head = "===== 2025-03-14T10:00:00Z kernel-diagnostic-launch";
    const struct {
        std::string fields;
        std::optional<std::uint32_t> pid;
        std::optional<std::string> node;
    } markers[] = {
        {" parent_pid=+42 =====", 42u, std::nullopt},
        {" parent_pid=-1 pid=5 =====", std::nullopt, std::nullopt},
        {" parent_pid=4294967296 =====", std::nullopt, std::nullopt},
        {" parent_pid=4294967295 =====", 4294967295u, std::nullopt},
        {" pid=99 =====", 99u, std::nullopt},
        {" node=  Osaka  3  pid=7 =====", 7u, "Osaka  3"},
        {" node= parent_pid=1 =====", 1u, std::nullopt},
        {" node=Last one", std::nullopt, "Last one"},
    };
    // A pid must fit 32 bits: 4294967295 is kept and 4294967296 is not. "pid" serves only when
    // parent_pid is absent; a parent_pid of -1 gives no pid even though pid=5 follows. A node name
    // runs on to the next field or the line's end, losing outer spaces but keeping inner ones, as
    // in "Osaka  3".
    for (const auto& c : markers) {
        auto marker = parse_launch_marker(head + c.fields, 2);
        ASSERT_TRUE(marker) << c.fields;
        // These markers carry no launch_id, so the id is made from the ordinal passed in, here 2.
        EXPECT_EQ(marker->launch_id, "legacy-launch-2");
        EXPECT_EQ(marker->parent_pid, c.pid) << c.fields;
        EXPECT_EQ(marker->node_name, c.node) << c.fields;
    }

    // Four ways to miss the form: a time without T and offset, no space after the opening marks,
    // nothing after them, and no marks at all.
    for (const char* line : {"===== 2025-03-14 10:00:00 kernel-diagnostic-launch type=tun =====",
                             "=====2025-03-14T10:00:00Z kernel-diagnostic-launch type=tun =====",
                             "===== ", "kernel-diagnostic-launch type=tun"}) {
        EXPECT_FALSE(parse_launch_marker_time(line)) << line;
        EXPECT_FALSE(parse_launch_marker(line, 1)) << line;
    }
}

// Byte order of the texts differs from time order: A (10:00) sorts first, C
// (10:30) second, B (11:00+02:00, 09:00 UTC) third.
const std::string kMarkerA = "===== 2025-03-14T10:00:00+00:00 kernel-diagnostic-launch type=a =====";
const std::string kMarkerB = "===== 2025-03-14T11:00:00+02:00 kernel-diagnostic-launch type=b =====";
const std::string kMarkerC = "===== 2025-03-14T10:30:00+00:00 kernel-diagnostic-launch type=c =====";

KernelLogLine marker_record(std::string text) { return read_kernel_log_line(std::move(text), "sing-box-process-tail", std::nullopt); }

// Out of order on purpose: marker A comes twice, one launch has a time without an offset, and the
// finishes are not sorted, so the results cannot depend on the order of the input.
std::vector<KernelLogLine> legacy_marker_records() {
    std::vector<KernelLogLine> lines;
    for (const std::string& text :
         {kMarkerA, kMarkerB, kMarkerC, kMarkerA, std::string("===== 2025-03-14T09:59:00 kernel-diagnostic-launch type=bad ====="),
          std::string("===== 2025-03-14T10:15:00+00:00 kernel-diagnostic-finish reason=stop ====="),
          std::string("===== 2025-03-14T10:30:00+00:00 kernel-diagnostic-finish reason=stop ====="),
          std::string("===== 2025-03-14T11:00:00+00:00 kernel-diagnostic-finish reason=stop ====="),
          std::string("===== 2025-03-14T10:45:00+00:00 kernel-diagnostic-finish reason=stop =====")})
        lines.push_back(marker_record(text));
    return lines;
}

TEST(LaunchMarkerCollector, OrdinalsByBytesWindowsByTime) {
    auto markers = parse_legacy_launch_markers(legacy_marker_records());
    // The repeated A counts once and the launch without an offset not at all, which leaves three
    // of the five launch lines.
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0].launch_id, "legacy-launch-3");
    EXPECT_EQ(markers[0].proxy_type, "b");
    EXPECT_EQ(markers[0].start, marker_utc(9, 0));
    // B ends when A starts at 10:00, as no finish comes before that.
    EXPECT_EQ(markers[0].end, marker_utc(10, 0));
    EXPECT_EQ(markers[1].launch_id, "legacy-launch-1");
    EXPECT_EQ(markers[1].end, marker_utc(10, 30));  // the finish at 10:15 ends no earlier launch
    EXPECT_EQ(markers[2].launch_id, "legacy-launch-2");
    EXPECT_EQ(markers[2].end, marker_utc(10, 45));  // the earliest finish strictly after its start

    // Equal starts: the first in byte order holds nothing.
    auto twins = parse_legacy_launch_markers(std::vector<KernelLogLine>{marker_record(kMarkerA + " "), marker_record(kMarkerA)});
    // The trailing space makes the two texts differ, so they are not folded into one as exact
    // duplicates are.
    ASSERT_EQ(twins.size(), 2u);
    EXPECT_EQ(twins[0].line, kMarkerA);
    // The next launch starts at the same instant, so the first window is empty, while the second
    // stays open for want of a later launch or finish.
    EXPECT_EQ(twins[0].end, twins[0].start);
    EXPECT_FALSE(twins[1].end);
}

TEST(LaunchMarkerSplit, LinesTakeTheLatestStartingWindow) {
    std::vector<KernelLogLine> lines = legacy_marker_records();
    // These two have the marker words but no readable time. They open and close no window, yet
    // they are left out of the evidence like the proper markers.
    lines.push_back(marker_record("===== not-a-time kernel-diagnostic-launch type=x ====="));
    lines.push_back(marker_record("kernel-diagnostic-finish"));
    const struct {
        std::string text;
        std::optional<std::string> launch;
    } evidence[] = {
        {sing_box_line("08:59:59", "before the first launch"), std::nullopt},
        {sing_box_line("09:00:00", "at the first start"), "legacy-launch-3"},
        {sing_box_line("10:00:00", "at its end, the next start"), "legacy-launch-1"},
        {sing_box_line("10:44:59", "inside the last"), "legacy-launch-2"},
        {sing_box_line("10:45:00", "at the last end"), std::nullopt},
        {sing_box_line("11:30:00", "after every end"), std::nullopt},
        {sing_box_line("", "without instants"), std::nullopt},
        {"===== 2025-03-14T10:10:00+00:00 kernel-diagnostic-launch-error launch_id=x =====", std::nullopt},
    };
    for (const auto& e : evidence) {
        lines.push_back(marker_record(e.text));
        // A launch id already present must be replaced, even by none: the lines outside each
        // window below are expected to lose "stale".
        lines.back().launch_id = "stale";
    }
    KernelLogLine two = marker_record("two candidates");
    // 09:30 falls in B's window and 10:40 in C's. The line goes to C, legacy-launch-2, whose
    // window starts later.
    two.candidate_instants = {marker_utc(9, 30), marker_utc(10, 40)};
    lines.push_back(two);

    LaunchSplit split = split_lines_by_launch_marker(lines);
    ASSERT_EQ(split.launches.size(), 3u);
    // All eleven marker lines are gone, while the launch-error line stays as evidence; the extra
    // one is the line with two candidates.
    ASSERT_EQ(split.lines.size(), std::size(evidence) + 1);
    for (std::size_t i = 0; i < std::size(evidence); ++i) {
        EXPECT_EQ(split.lines[i].line, evidence[i].text);
        // A window includes its start and excludes its end. 10:00:00 therefore belongs to A and no
        // longer to B, and 10:45:00, the end of C, belongs to no launch.
        EXPECT_EQ(split.lines[i].launch_id, evidence[i].launch) << evidence[i].text;
    }
    EXPECT_EQ(split.lines.back().launch_id, "legacy-launch-2");

    // Without launch markers (the client's own words are none) nothing changes.
    std::vector<KernelLogLine> plain = {
        marker_record("===== 2025-03-14T10:00:00+00:00 sing-box-diagnostic-launch launch_id=launch-1 ====="), marker_record("x")};
    plain[1].launch_id = "kept";
    LaunchSplit none = split_lines_by_launch_marker(plain);
    EXPECT_TRUE(none.launches.empty());
    ASSERT_EQ(none.lines.size(), 2u);
    // With no windows to assign, existing ids are left alone, unlike "stale" above.
    EXPECT_EQ(none.lines[1].launch_id, "kept");
}

TEST(LaunchMarkerSplit, SocketErrorClassesCounted) {
    const std::string bind = sing_box_line("10:00:00",
        "connection: open connection to 1.2.3.4:53 using outbound/direct[direct]: bind: Only one usage of each "
        "socket address (protocol/network address/port) is normally permitted.");
    const std::string buffer = sing_box_line("10:00:01",
        "connection: open connection to 203.0.113.7:443 using outbound/direct[direct]: dial tcp 203.0.113.7:443: "
        "connectex: An operation on a socket could not be performed because the system lacked sufficient buffer "
        "space or because a queue was full.");
    const std::string plain = sing_box_line("10:00:02", "inbound/http[http-in]: inbound connection to example.com:443");
    // The bind line is there twice to show that lines are counted and not just classes noted; the
    // plain line has no socket class and adds no entry.
    const std::vector<std::string_view> texts = {bind, plain, buffer, bind};
    EXPECT_EQ(count_socket_error_classes(texts), (json::Value{{"bind-conflict", 2}, {"tcp-resource-pressure", 1}}));
    const std::vector<std::string_view> quiet = {plain};
    // Without a classified line the result is an empty JSON object and not null.
    EXPECT_EQ(count_socket_error_classes(quiet), json::Value::object());
}

}  // namespace
}  // namespace pyrrox::diagnostic_log_evidence
