// The probe-window correlation: transfer end, grace boundaries, the eight
// modes, request ids across launches, the line sets, and its JSON record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/json/writer.h"
#include "services/diagnostics/verdicts/probe_window_correlation.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace correlation_test {

using diagnostic_log_evidence::KernelLogLine;
using fixtures::message_of;
using fixtures::parsed;
using fixtures::sing_box_line;
using fixtures::xray_line;

// Reduces lines to their messages and keeps their order. Time and launch are lost, so lines that
// differ in those alone look the same in a comparison.
std::vector<std::string> texts(const std::vector<KernelLogLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(message_of(line));
    return out;
}

// `host` is spliced in as raw JSON, so a string needs its own quotes and `null` can be passed to
// leave the probe without a host.
std::string probe(std::string_view start, std::string_view end, std::string_view host = R"("probe.example.com")") {
    return std::string(R"({"probeStartedAt":")") + std::string(start) + R"(","probeFinishedAt":")" + std::string(end) +
           R"(","endpointHost":)" + std::string(host) + "}";
}

// Names the default probe host but carries no request id, so it can match by target alone.
constexpr const char* kInbound = "inbound/http[http-in]: inbound connection to probe.example.com:443";

TEST(ProbeWindowCorrelation, GraceBoundariesAndTargetLines) {
    // With a start of 10:00:00 the window runs from 09:59:59 to 10:00:12, so the second and fifth
    // lines fall just outside and the last has no time at all. The line at 10:00:12 names the
    // probe host but leaves through the direct outbound, and it counts as unrelated, not as a
    // match.
    const std::vector<KernelLogLine> lines = {
        sing_box_line("09:59:59", "outbound/direct[direct]: outbound connection to other.example.org:443"),
        sing_box_line("09:59:58", "outbound/direct[direct]: outbound connection to other.example.org:80"),
        sing_box_line("10:00:05", kInbound),
        sing_box_line("10:00:12", "outbound/direct[direct]: outbound connection to probe.example.com:443"),
        sing_box_line("10:00:13", "outbound/direct[direct]: outbound connection to probe.example.com:80"),
        sing_box_line("", "connection: connection download finished"),
    };
    struct Case {
        const char* start;
        std::uint64_t window_lines;
    };
    // Exactly 1 s before the start and exactly 2 s after the end are in; 1.001 s before is out.
    const Case cases[] = {{"2025-03-14T10:00:00Z", 3}, {"2025-03-14T10:00:00.001Z", 2}};
    for (const auto& c : cases) {
        const auto out = correlate_probe_window(parsed(probe(c.start, "2025-03-14T10:00:10Z")), lines);
        const auto& r = out.correlation;
        EXPECT_EQ(r.mode, "probe_window_target") << c.start;
        EXPECT_TRUE(r.scope_ready);
        EXPECT_EQ(r.source_line_count, 6u);
        EXPECT_EQ(r.timestamped_line_count, 5u);
        EXPECT_EQ(r.unscoped_line_count, 1u);
        EXPECT_EQ(r.matched_line_count, 1u);
        EXPECT_EQ(r.target_match_count, 1u);
        // One line of the window is the match, so the rest are the unrelated ones: 3 - 1 = 2, then
        // 2 - 1 = 1. Lines outside the window or without a time do not enter this count.
        EXPECT_EQ(r.excluded_unrelated_line_count, c.window_lines - 1) << c.start;
        EXPECT_EQ(texts(out.causal), std::vector<std::string>{kInbound});
        EXPECT_TRUE(out.grace_only.empty());
    }
}

TEST(ProbeWindowCorrelation, RequestIdsStayWithinTheirLaunch) {
    // Id 11111 occurs in both launches, but only launch A links it to the probe host, so the
    // "write failed" line of launch B must stay out. The inbound line of B matches by target and
    // does not claim that id for its launch.
    const std::vector<KernelLogLine> lines = {
        xray_line("10:00:01", "11111", "proxy/http: request to probe.example.com:443", "A"),
        xray_line("10:00:11", "11111", "transport: read timed out", "A"),
        xray_line("10:00:03", "11111", "transport: write failed", "B"),
        sing_box_line("10:00:02", kInbound, "B"),
        xray_line("10:00:04", "33333", "transport: unrelated", "A"),
        xray_line("10:00:04", "22222", "proxy/http: request to probe.example.com:443", "A"),
    };
    const auto out = correlate_probe_window(parsed(probe("2025-03-14T10:00:00Z", "2025-03-14T10:00:10Z")), lines);
    const auto& r = out.correlation;
    EXPECT_EQ(r.mode, "probe_window_request_id");
    EXPECT_EQ(r.probe_request_ids, (std::vector<std::string>{"11111", "22222"}));
    // Matches keep the order of the input, not of time: the line of 10:00:11 comes before the
    // inbound one of 10:00:02.
    EXPECT_EQ(texts(out.matched),
              (std::vector<std::string>{"proxy/http: request to probe.example.com:443", "transport: read timed out",
                                        kInbound, "proxy/http: request to probe.example.com:443"}));
    // The two counts overlap. Three lines carry a probe id, three name the target, and two do
    // both, so 3 + 3 - 2 = 4 lines are matched.
    EXPECT_EQ(r.request_id_match_count, 3u);
    EXPECT_EQ(r.target_match_count, 3u);
    EXPECT_EQ(r.excluded_unrelated_line_count, 2u);
    // 10:00:11 is past the transfer's end at 10:00:10 but within the grace period, so this match
    // is kept apart and the other three are causal.
    EXPECT_EQ(texts(out.grace_only), std::vector<std::string>{"transport: read timed out"});
    EXPECT_EQ(out.causal.size(), 3u);
}

TEST(ProbeWindowCorrelation, ModesOfIncompleteWindowsAndEvidence) {
    // No line names the probe host, and the third is a policy block, which is counted separately
    // whenever a window can be built.
    const std::vector<KernelLogLine> timed = {
        sing_box_line("10:00:05", "outbound/direct[direct]: outbound connection to other.example.org:443"),
        xray_line("10:00:06", "44444", "app/dispatcher: taking detour [direct] for [tcp:other.example.org:443]"),
        sing_box_line("10:00:07", "outbound/block[blocked-quic]: blocked packet connection to 203.0.113.7:443"),
    };
    const std::vector<KernelLogLine> untimed = {sing_box_line("", kInbound), sing_box_line("", kInbound)};
    struct Case {
        std::string probe;
        const std::vector<KernelLogLine>* lines;
        const char* mode;
        std::uint64_t matched, unscoped, grace_only, policy;
        bool window;
    };
    // The cases hold pointers to these vectors, so the vectors have to outlive the table.
    const std::vector<KernelLogLine> none;
    const std::string start = "2025-03-14T10:00:00Z", end = "2025-03-14T10:00:10Z";
    // A host that prepares to nothing, such as "...", acts like a null one: lines are then chosen
    // by route, and two of the three match. Without a usable window no line is filtered, so all
    // three are matched, unscoped and grace-only, and the policy count stays 0. An unreadable
    // transfer end such as "soon" is not replaced by `probeFinishedAt`, and an end 1 ms before the
    // start is invalid.
    const Case cases[] = {
        {probe(start, end), &none, "probe_target_not_observed", 0, 0, 0, 0, true},
        {probe(start, end, "null"), &none, "probe_window_timestamp_unscoped", 0, 0, 0, 0, true},
        {probe(start, end), &timed, "probe_target_not_observed", 0, 0, 0, 1, true},
        {probe(start, end, R"("...")"), &timed, "probe_window_timestamp_proxy_scoped", 2, 0, 0, 1, true},
        {probe(start, end, "null"), &untimed, "probe_window_unscoped_lines", 2, 2, 2, 0, true},
        {R"({"probeFinishedAt":"2025-03-14T10:00:10Z"})", &timed, "diagnostic_window_cooccurrence", 3, 3, 3, 0, false},
        {R"({"probeStartedAt":"2025-03-14T10:00:00Z","probeTransferFinishedAt":"soon","probeFinishedAt":"2025-03-14T10:00:10Z"})",
         &timed, "diagnostic_window_cooccurrence", 3, 3, 3, 0, false},
        {probe(start, "2025-03-14T09:59:59.999Z"), &timed, "invalid_probe_window", 3, 3, 3, 0, false},
    };
    for (const auto& c : cases) {
        const auto out = correlate_probe_window(parsed(c.probe), *c.lines);
        const auto& r = out.correlation;
        EXPECT_EQ(r.mode, c.mode) << c.probe;
        EXPECT_FALSE(r.scope_ready) << c.probe;
        EXPECT_EQ(r.matched_line_count, c.matched) << c.probe;
        EXPECT_EQ(out.matched.size(), c.matched) << c.probe;
        EXPECT_EQ(r.unscoped_line_count, c.unscoped) << c.probe;
        EXPECT_EQ(out.grace_only.size(), c.grace_only) << c.probe;
        EXPECT_EQ(r.excluded_policy_line_count, c.policy) << c.probe;
        // None of these modes ties a line to the probe firmly enough to be causal. In the
        // route-scoped mode the two matches are therefore in neither the causal nor the grace-only
        // list.
        EXPECT_TRUE(out.causal.empty()) << c.probe;
        EXPECT_EQ(r.window_start_at.has_value(), c.window) << c.probe;
    }
    // A transfer end that is no string leaves the choice to `probeFinishedAt`.
    const auto numeric = correlate_probe_window(
        parsed(R"({"probeStartedAt":"2025-03-14T10:00:00Z","probeTransferFinishedAt":5,"probeFinishedAt":"2025-03-14T10:00:10Z"})"),
        timed);
    EXPECT_EQ(numeric.correlation.mode, "probe_window_timestamp_proxy_scoped");
    // 10:00:04+02:00 is 08:00:04 UTC, before the start, so the window is invalid. This shows that
    // the offset is applied and that a readable transfer end wins over a later `probeFinishedAt`.
    const auto transfer = correlate_probe_window(
        parsed(R"({"probeStartedAt":"2025-03-14T10:00:00Z","probeTransferFinishedAt":"2025-03-14T10:00:04+02:00","probeFinishedAt":"2025-03-14T10:00:10Z"})"),
        timed);
    EXPECT_EQ(transfer.correlation.mode, "invalid_probe_window");
}

TEST(ProbeWindowCorrelation, TargetHostPreparation) {
    // Preparation trims first, the no-break space included, then drops trailing dots and lowers
    // the case. If nothing is left, or the value is no string, there is no host.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"endpointHost":" \u00a0Probe.EXAMPLE.com.. "})", "probe.example.com"},
        {R"({"endpointHost":"..."})", std::nullopt},
        {R"({"endpointHost":" "})", std::nullopt},
        {R"({"endpointHost":7})", std::nullopt},
    };
    for (const auto& [probe_text, expected] : cases) {
        EXPECT_EQ(prepare_probe_target_host(parsed(probe_text)), expected) << probe_text;
    }
    // A prepared host that names nothing still rules out the route-only modes.
    const auto out = correlate_probe_window(parsed(probe("2025-03-14T10:00:00Z", "2025-03-14T10:00:10Z", R"("no_dot")")),
                                            {sing_box_line("10:00:05", kInbound)});
    EXPECT_EQ(out.correlation.mode, "probe_target_not_observed");
    EXPECT_EQ(out.correlation.target_host, "no_dot");
}

TEST(ProbeWindowCorrelation, WindowEndsThatTextCannotNameStayUnshifted) {
    // Taking 1 s from the first moment of year 0000 or adding 2 s to the end of 9999 would leave
    // the four-digit years, so those ends keep their own value. The second probe shows the usual
    // shift, to 09:59:59 and 10:00:12.
    const auto out = correlate_probe_window(parsed(probe("0000-01-01T00:00:00Z", "9999-12-31T23:59:59.5Z")), {});
    const json::Value j = probe_window_log_correlation_to_json(out.correlation);
    EXPECT_EQ(j["windowStartAt"], "0000-01-01T00:00:00+00:00");
    EXPECT_EQ(j["windowEndAt"], "9999-12-31T23:59:59.500+00:00");
    const auto normal = correlate_probe_window(parsed(probe("2025-03-14T10:00:00Z", "2025-03-14T10:00:10Z")), {});
    const json::Value k = probe_window_log_correlation_to_json(normal.correlation);
    EXPECT_EQ(k["windowStartAt"], "2025-03-14T09:59:59+00:00");
    EXPECT_EQ(k["windowEndAt"], "2025-03-14T10:00:12+00:00");
}

TEST(ProbeWindowCorrelation, JsonRecordKeysRatioAndInstants) {
    // The record is filled by hand, so the JSON form is tested without the correlation. The window
    // ends are left unset and come out as null, while the causal window repeats the probe's own
    // start and end.
    ProbeWindowLogCorrelation r;
    r.mode = "probe_window_target";
    r.scope_ready = true;
    r.source_line_count = 3;
    r.timestamped_line_count = 1;
    r.probe_request_ids = {"1", "2"};
    // The fraction is written in as few groups of three digits as it needs: 123456000 ns gives
    // .123456 and 123456789 ns gives all nine digits.
    r.probe_started_at = timestamp::Instant{1714645230, 123456000};
    r.probe_finished_at = timestamp::Instant{1714645230, 123456789};
    EXPECT_EQ(
        json::to_compact(probe_window_log_correlation_to_json(r)),
        R"({"causalWindowEndAt":"2024-05-02T10:20:30.123456789+00:00","causalWindowStartAt":"2024-05-02T10:20:30.123456+00:00",)"
        R"("excludedPolicyLineCount":0,"excludedUnrelatedLineCount":0,"graceAfterMs":2000,"graceBeforeMs":1000,)"
        R"("graceWindowEvidenceOnly":true,"matchedLineCount":0,"mode":"probe_window_target",)"
        R"("probeFinishedAt":"2024-05-02T10:20:30.123456789+00:00","probeRequestIdCount":2,"probeRequestIds":["1","2"],)"
        R"("probeStartedAt":"2024-05-02T10:20:30.123456+00:00","requestIdMatchCount":0,"scopeReady":true,)"
        R"("sourceLineCount":3,"targetHost":null,"targetMatchCount":0,"timestampCoverageRatio":0.3333333333333333,)"
        R"("timestampedLineCount":1,"unscopedLineCount":0,"unscopedLinesExcludedWhenTimestamped":true,)"
        R"("windowEndAt":null,"windowStartAt":null})");
    ProbeWindowLogCorrelation empty;
    // With a source count of 0 the ratio would be 2 / 0, so it is null. The key stays, as do those
    // of the other unset values, which keeps the record at 24 members.
    empty.timestamped_line_count = 2;
    const json::Value j = probe_window_log_correlation_to_json(empty);
    EXPECT_TRUE(j["timestampCoverageRatio"].is_null());
    EXPECT_TRUE(j["probeRequestIds"].is_array());
    EXPECT_EQ(j.size(), 24u);
}

}  // namespace correlation_test
}  // namespace pyrrox::diagnostic_verdicts
