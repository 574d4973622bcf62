// The kernel-log evidence of the probe window: the split of the causal lines
// into DNS, transport and socket error lines, remote DoH, the carrier's churn
// and socket pressure with their recommendation, the combined flags (the DNS
// sum saturating), the coverage flags and the observation limits, and the
// diagnosis they lead to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "services/diagnostics/verdicts/diagnosis_inputs.h"
#include "services/diagnostics/verdicts/log_coverage_flags.h"
#include "services/diagnostics/verdicts/probe_log_evidence.h"
#include "verdict_fixtures.h"

namespace pyrrox::diagnostic_verdicts {
namespace evidence_test {

using diagnostic_log_evidence::KernelLogLine;
using diagnostic_log_evidence::KernelMediaEvidence;
using fixtures::parsed;
using fixtures::sing_box_line;

// A window tied to the probe whose causal lines are `messages`, all inside the transfer.
ProbeWindowLines causal_window(const std::vector<std::string>& messages) {
    // Builds the window by hand instead of going through correlate_probe_window, so a failure in
    // the tests that use it points at the evidence step and not at the matching of lines to the
    // probe.
    ProbeWindowLines window;
    window.correlation.mode = "probe_window_target";
    window.correlation.scope_ready = true;
    // Every message gets the same log time, so these tests cannot depend on the order or spacing
    // of lines.
    for (const std::string& message : messages) window.causal.push_back(sing_box_line("10:00:05", message));
    // Everything matched is also causal here. Lines that merely co-occur with the probe are left
    // to the last test of this file.
    window.matched = window.causal;
    return window;
}

// Captured and with no limit raised, so complete() holds and a scope-ready window counts as fully
// observed. Tests that use it see no observation limit caused by coverage.
constexpr KernelLogCoverageFlags kComplete{true, false, false, false};

// The defaults stand for a run without configuration, settings or measured rates, so a test passes
// only the part it is about. The zone is fixed to UTC to keep the result independent of the
// machine's local time.
LogEvidence evidence_of(const std::vector<std::string>& messages, const diagnostic_model::RunnerInput& input = {},
                        const ThroughputMeasurements& m = {}) {
    return derive_log_evidence(input, causal_window(messages), m, kComplete, fixtures::UtcZone());
}

// Feeds one line at a time, so every expected count is 0 or 1 and shows exactly which buckets that
// line enters. The mixed window at the end then checks that the counts add up.
TEST(ProbeLogEvidence, CausalLinesSplitIntoDnsTransportAndSocketErrors) {
    struct Case {
        const char* message;
        std::uint64_t dns, transport, transport_errors, socket_errors, dns_deadline, data_plane_deadline;
    };
    // Being transport evidence and being a transport error are separate. The plain inbound
    // connection counts only as evidence, while the open-ack timeout is an error without being a
    // socket error.
    const Case cases[] = {
        // A deadline on a DoH query is DNS evidence, not a transport error.
        {"dns: exchange https://dns.google/dns-query: context deadline exceeded", 1, 0, 0, 0, 1, 0},
        {"outbound/vless[proxy]: dial tcp 203.0.113.9:443: context deadline exceeded", 0, 1, 1, 1, 0, 1},
        // A socket class alone makes a transport error.
        {"outbound/vless[proxy]: bind: address already in use", 0, 1, 1, 1, 0, 0},
        {"outbound/vless[proxy]: open ack timeout", 0, 1, 1, 0, 0, 0},
        {"inbound/http[http-in]: inbound connection to probe.example.com:443", 0, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const LogEvidence e = evidence_of({c.message});
        EXPECT_EQ(e.dns_related_evidence_line_count, c.dns) << c.message;
        EXPECT_EQ(e.transport_evidence_line_count, c.transport) << c.message;
        EXPECT_EQ(e.transport_error_count, c.transport_errors) << c.message;
        EXPECT_EQ(e.socket_error_line_count, c.socket_errors) << c.message;
        // The kept lines and their counter must agree, so a line cannot be counted without being
        // available to show.
        EXPECT_EQ(e.socket_error_lines.size(), c.socket_errors) << c.message;
        EXPECT_EQ(e.dns_context_deadline_count, c.dns_deadline) << c.message;
        EXPECT_EQ(e.data_plane_context_deadline_count, c.data_plane_deadline) << c.message;
        // The total is the sum of the DNS and data-plane deadlines, so a deadline belongs to one
        // side and is not counted on both.
        EXPECT_EQ(e.all_log_context_deadline_count, c.dns_deadline + c.data_plane_deadline) << c.message;
    }
    // Two bind conflicts and one ack timeout give three transport errors. The DNS deadline adds
    // none, although its text holds the same "context deadline exceeded" as the dial failure.
    const LogEvidence all = evidence_of({cases[0].message, cases[2].message, cases[2].message, cases[3].message});
    EXPECT_EQ(all.transport_error_count, 3u);
    EXPECT_EQ(all.ack_timeout_count, 1u);
    // Only classes that occurred appear as keys, and the ack timeout adds no class of its own. The
    // comparison is on the whole object, so an extra key with a count of 0 would fail it.
    EXPECT_EQ(all.socket_error_class_counts, parsed(R"({"bind-conflict":2})"));
    EXPECT_TRUE(all.pattern_counters.is_object());
    EXPECT_EQ(all.dns_pattern_counters["contextDeadlineCount"], 1u);
}

TEST(ProbeLogEvidence, RemoteDohCountsOnlyWhenConfigured) {
    const std::vector<std::string> lines = {
        "app/dns: exchange https://dns.google/dns-query",
        "app/dns: failed to retrieve response from https://dns.google/dns-query: context deadline exceeded",
        "app/dns: exchange tls://1.1.1.1",
    };
    struct Case {
        const char* summary;
        bool configured;
        std::uint64_t activity, failures;
    };
    const Case cases[] = {
        {R"({"dns":{"runtimeRemoteDohServers":[" HTTPS://dns.google/dns-query"]}})", true, 2, 1},
        {R"({"dns":{"runtimeRemoteDnsServers":["https+local://1.1.1.1/dns-query"]}})", true, 2, 1},
        {R"({"dns":{"runtimeRemoteDohServers":["tls://1.1.1.1"]}})", false, 0, 0},
        {"null", false, 0, 0},
    };
    for (const auto& c : cases) {
        diagnostic_model::RunnerInput input;
        input.sing_box_config_summary_after = parsed(c.summary);
        const LogEvidence e = evidence_of(lines, input);
        EXPECT_EQ(e.remote_doh_configured, c.configured) << c.summary;
        EXPECT_EQ(e.remote_doh_activity_count, c.activity) << c.summary;
        EXPECT_EQ(e.remote_doh_failure_count, c.failures) << c.summary;
        // The DNS lines' own deadline counts whether or not DoH is configured.
        EXPECT_EQ(e.dns_context_deadline_count, 1u) << c.summary;
    }
}

// Churn, socket pressure and the advice are read together because the advice depends on churn and
// on whether mux is already on.
TEST(ProbeLogEvidence, CarrierChurnPressureAndRecommendation) {
    struct Case {
        std::uint64_t attempts, failures, retries, peak, windows, pressure, requests;
        bool mux;
        bool churn, socket_pressure;
        const char* recommendation;
    };
    const char* none = "no_carrier_churn_signal";
    const char* verify = "verify_limited_mux_server_compatibility_and_compare_carrier_failures";
    const char* compare = "compare_limited_mux_experiment_before_changing_default_transport";
    // Eight attempts are the floor: 7 attempts with 5 failures are not churn. From there one more
    // sign is needed, such as a peak of 3, two concurrent windows, a retry or a failure. A peak of
    // 2 with one window is not enough.
    const Case cases[] = {
        {7, 5, 0, 0, 0, 0, 0, false, false, false, none},
        {8, 0, 0, 3, 0, 0, 0, true, true, false, verify},
        {8, 0, 0, 2, 1, 0, 0, false, false, false, none},
        {8, 0, 0, 0, 2, 0, 0, false, true, false, compare},
        {8, 0, 1, 0, 0, 1, 0, false, true, true, compare},
        {9, 1, 0, 0, 0, 0, 0, true, true, false, verify},
        {0, 0, 0, 0, 0, 2, 0, false, false, false, none},
        {0, 0, 0, 0, 0, 1, 1, false, false, true, none},
    };
    // Socket pressure needs media activity beside it. Two pressure lines with no attempts and no
    // requests stay unflagged, while one pressure line with one request is flagged. That last row
    // also shows that pressure without churn leaves the advice at none.
    for (const auto& c : cases) {
        KernelMediaEvidence media;
        media.media_carrier_connection_attempt_count = c.attempts;
        media.media_carrier_failure_count = c.failures;
        media.media_carrier_retry_count = c.retries;
        media.media_carrier_concurrent_window_peak = c.peak;
        media.media_carrier_concurrent_window_count = c.windows;
        media.media_socket_pressure_count = c.pressure;
        media.media_request_count = c.requests;
        // The mux setting only picks between the two texts once churn is suspected: with mux on
        // the advice is to verify it, with mux off to compare against it.
        const MediaCarrierSignals s = read_media_carrier_signals(media, c.mux);
        EXPECT_EQ(s.churn_suspected, c.churn) << c.attempts << "/" << c.peak << "/" << c.windows;
        EXPECT_EQ(s.socket_pressure_suspected, c.socket_pressure) << c.attempts << "/" << c.pressure;
        EXPECT_EQ(s.recommendation, c.recommendation) << c.attempts;
    }
}

// A penalty needs a valid probe, at least one DNS failure of some kind and a startup that is slow
// enough, either in absolute terms or as a share of the whole probe.
TEST(ProbeLogEvidence, DnsStartupPenaltyThresholdsAndSaturatingSum) {
    // Adding 1 to this value in unsigned arithmetic gives 0, which would read as no DNS failure at
    // all and drop the penalty. The saturating sum keeps it non-zero.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        bool valid;
        std::optional<std::uint64_t> overhead;
        std::optional<double> ratio;
        std::uint64_t os_error, doh_failures, deadlines;
        bool penalty;
    };
    // With a ratio of 0.25, an overhead of 1000 ms is enough, while 999 ms fails even at 0.9. At
    // 2500 ms a ratio of 0.2 fails, yet 3000 ms passes with no ratio. NaN fails every comparison,
    // so 2500 ms gets no help from it. An overhead of 5000 ms without any DNS failure is no
    // penalty.
    const Case cases[] = {
        {true, 2500, 0.3, 0, 0, 1, true},
        {true, 2500, 0.2, 0, 0, 1, false},
        {true, 3000, std::nullopt, 0, 1, 0, true},
        {true, 1000, 0.25, 1, 0, 0, true},
        {true, 999, 0.9, 1, 0, 0, false},
        {true, std::nullopt, 0.9, 1, 0, 0, false},
        {true, 2500, std::nan(""), 0, 0, 1, false},
        {true, 5000, 0.9, 0, 0, 0, false},
        {false, 5000, 0.9, 1, 1, 1, false},
        // A sum that would wrap to 0 stays at the largest count.
        {true, 5000, std::nullopt, kMax, 1, 0, true},
        {true, 5000, std::nullopt, 1, kMax, kMax, true},
    };
    for (const auto& c : cases) {
        ThroughputMeasurements m;
        m.probe_valid_for_comparison = c.valid;
        m.startup_overhead_ms = c.overhead;
        m.startup_overhead_ratio = c.ratio;
        EXPECT_EQ(dns_startup_penalty(m, c.os_error, c.doh_failures, c.deadlines), c.penalty)
            << c.overhead.value_or(0) << " " << c.ratio.value_or(-1) << " " << c.os_error;
    }
}

// Covers the values that combine two sources, and the settings read from the runner input, where a
// wrong JSON type must give an absent or false value instead of an exception.
TEST(ProbeLogEvidence, CombinedFlagsSettingsAndStreamBudget) {
    const char* error_line = "outbound/vless[proxy]: dial tcp 203.0.113.9:443: context deadline exceeded";
    const char* plain_line = "inbound/http[http-in]: inbound connection to probe.example.com:443";
    struct Case {
        bool degraded, read_error;
        const char* line;
        bool instability;
    };
    // Instability needs a degraded rate plus either a read error or a transport error line. The
    // last row has both errors but no degraded rate and stays false. The plain line is transport
    // evidence without an error, so it cannot supply the second half of the condition.
    const Case cases[] = {
        {true, true, plain_line, true},   {true, false, error_line, true},   {true, false, plain_line, false},
        {false, true, error_line, false},
    };
    for (const auto& c : cases) {
        ThroughputMeasurements m;
        m.rate_degraded = c.degraded;
        m.read_error_present = c.read_error;
        EXPECT_EQ(evidence_of({c.line}, {}, m).transport_instability, c.instability) << c.degraded << c.line;
    }

    // Open-ack timeouts beside media CDN traffic point at the stream budget.
    const char* media_line = "outbound/vless[proxy]: outbound connection to rr3---sn-a5mekn7z.googlevideo.com:443";
    const char* ack_line = "outbound/vless[proxy]: open ack timeout";
    // Each line is then tried alone, because neither media traffic nor an ack timeout may raise
    // the suspicion by itself.
    const LogEvidence both = evidence_of({media_line, ack_line});
    EXPECT_TRUE(both.media_cdn_seen);
    EXPECT_GT(both.googlevideo_count, 0u);
    EXPECT_TRUE(both.stream_budget_suspected);
    EXPECT_FALSE(evidence_of({ack_line}).stream_budget_suspected);
    EXPECT_FALSE(evidence_of({media_line}).stream_budget_suspected);

    struct Budget {
        const char* summary;
        std::optional<std::uint64_t> budget;
    };
    // Only a non-negative JSON integer is taken. 96.0 is a floating-point value in JSON and is
    // refused although it equals 96. An array or a string where an object is expected ends the
    // lookup with no budget.
    const Budget budgets[] = {
        {R"({"remarks":{"networkProfile":{"streamBudget":{"preferredStreamBudget":96}}}})", 96},
        {R"({"remarks":{"networkProfile":{"streamBudget":{"preferredStreamBudget":96.0}}}})", std::nullopt},
        {R"({"remarks":{"networkProfile":{"streamBudget":{"preferredStreamBudget":-1}}}})", std::nullopt},
        {R"({"remarks":{"networkProfile":{"streamBudget":[96]}}})", std::nullopt},
        {R"({"remarks":"profile"})", std::nullopt},
    };
    for (const auto& b : budgets) {
        diagnostic_model::RunnerInput input;
        input.sing_box_config_summary_after = parsed(b.summary);
        EXPECT_EQ(evidence_of({}, input).preferred_stream_budget, b.budget) << b.summary;
    }
    diagnostic_model::RunnerInput mux;
    mux.settings = parsed(R"({"limitedMuxEnabled":true})");
    EXPECT_TRUE(evidence_of({}, mux).limited_mux_enabled);
    // The text "true" is not the JSON boolean, so the setting reads as off.
    mux.settings = parsed(R"({"limitedMuxEnabled":"true"})");
    EXPECT_FALSE(evidence_of({}, mux).limited_mux_enabled);
}

// Checks the flags against the log summary and then feeds them on, which ties the reading of
// coverage to its effect on the evidence.
TEST(ProbeLogEvidence, CoverageFlagsDecideTheObservationLimit) {
    struct Case {
        const char* logs;
        KernelLogCoverageFlags flags;
    };
    // A captured value that is not a boolean counts as not captured. Ten lines under a cap of 10
    // already count as limited, since a full tail may have lost older lines. Truncated QUIC block
    // lines limit only the media evidence. In the launches row 6 + 6 = 12 passes the cap of 10,
    // although neither launch reaches it.
    const Case cases[] = {
        {R"({"captured":true})", {true, false, false, false}},
        {R"({"captured":"yes"})", {false, false, false, false}},
        {"null", {false, false, false, false}},
        {R"({"captured":true,"logs":{"process":{"truncatedBytes":5}}})", {true, true, true, false}},
        {R"({"captured":true,"logs":{"access":{"lineCount":10,"tailLinesMax":10}}})", {true, true, true, false}},
        {R"({"captured":true,"logs":{"error":{"fileChangedDuringScan":true}}})", {true, true, true, false}},
        {R"({"captured":true,"logs":{"error":{"quicBlockLinesTruncated":true}}})", {true, false, false, true}},
        // Two launches each below the cap, together reaching it: only the summary calls the scan limited.
        {R"({"captured":true,"launches":[{"logs":{"access":{"lineCount":6,"tailLinesMax":10}}},
                                         {"logs":{"access":{"lineCount":6,"tailLinesMax":10}}}]})",
         {true, false, true, false}},
    };
    for (const auto& c : cases) {
        diagnostic_model::RunnerInput input;
        input.sing_box_diagnostic_logs = parsed(c.logs);
        // These flags, and not the expected ones, go into derive_log_evidence below, so the two
        // steps are tested as they work together.
        const KernelLogCoverageFlags f = read_kernel_log_coverage_flags(input);
        EXPECT_EQ(f.log_captured, c.flags.log_captured) << c.logs;
        EXPECT_EQ(f.tail_window_limited, c.flags.tail_window_limited) << c.logs;
        EXPECT_EQ(f.coverage_limited, c.flags.coverage_limited) << c.logs;
        EXPECT_EQ(f.media_evidence_limited, c.flags.media_evidence_limited) << c.logs;
        // A scope-ready window is fully observed only under complete coverage.
        const LogEvidence e = derive_log_evidence(input, causal_window({}), {}, f);
        // The window is scope-ready, so correlation sets no limit of its own. That leaves coverage
        // as the only thing that can decide the next check.
        EXPECT_FALSE(e.log_correlation_limited);
        EXPECT_EQ(e.transport_log_observation_limited, !c.flags.complete()) << c.logs;
    }
}

// A degraded probe, a reference, and one transport error line inside the
// transfer: only a line tied to the probe makes it a transport diagnosis.
TEST(ProbeLogEvidence, OnlyLinesTiedToTheProbeBecomeTransportEvidence) {
    ThroughputMeasurements m;
    // No read error is set, so the degraded rate can become transport instability only through a
    // transport error line in the log.
    m.probe_valid_for_comparison = m.rate_degraded = true;
    NodeQualityReference reference;
    // The incomplete-log verdict is given only when a reference exists. Without this the second
    // case would end at no_comparable_baseline.
    reference.local_reference_available = true;
    struct Case {
        // Holds JSON text with its own quotes, because it is spliced into the probe object and
        // must also be able to be a bare null.
        const char* host;
        const char* mode;
        std::uint64_t errors;
        const char* code;
    };
    const Case cases[] = {
        {R"("203.0.113.9")", "probe_window_target", 1, "sustained_transport_instability"},
        // No target host: the error line only co-occurs, and the window is not enough to rule on the transport.
        {"null", "probe_window_timestamp_proxy_scoped", 0, "observability_limited"},
    };
    for (const auto& c : cases) {
        // Both times fall inside the ten-second probe. The second line takes a direct detour to a
        // host that is not media, so it must not raise media_route_bypass_detected, which ranks
        // above the verdict expected in the second case.
        const std::vector<KernelLogLine> lines = {
            sing_box_line("10:00:05", "outbound/vless[proxy]: dial tcp 203.0.113.9:443: context deadline exceeded"),
            sing_box_line("10:00:06", "app/dispatcher: taking detour [direct] for [tcp:other.example.org:443]"),
        };
        const ProbeWindowLines window = correlate_probe_window(
            parsed(std::string(R"({"probeStartedAt":"2025-03-14T10:00:00Z","probeFinishedAt":"2025-03-14T10:00:10Z",)"
                               R"("endpointHost":)") +
                   c.host + "}"),
            lines);
        // Stops the test on a wrong mode, since all the checks below follow from how the window
        // was correlated.
        ASSERT_EQ(window.correlation.mode, c.mode);
        const LogEvidence e = derive_log_evidence({}, window, m, kComplete, fixtures::UtcZone());
        EXPECT_EQ(e.transport_error_count, c.errors) << c.mode;
        EXPECT_EQ(e.transport_instability, c.errors > 0) << c.mode;
        EXPECT_EQ(e.transport_log_observation_limited, c.errors == 0) << c.mode;
        // Runs the full chain from measurements, reference and log evidence to the verdict, so a
        // signal lost while gathering the inputs would show here.
        EXPECT_EQ(choose_primary_diagnosis(gather_diagnosis_inputs(m, reference, e)).code, c.code) << c.mode;
    }
}

}  // namespace evidence_test
}  // namespace pyrrox::diagnostic_verdicts
